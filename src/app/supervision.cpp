/*
 * Trades the running process for a supervisor program in the same directory, unless the
 * environment shows that one is already in charge. On Linux a successful execv never returns, so
 * whatever follows it is the fallback path; elsewhere the call does nothing. A separate test
 * switch, also read from the environment, asks for a failure at start.
 */
#include "app/supervision.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef __linux__
#include <unistd.h>
#endif

namespace orvanta {

namespace {

#ifdef __linux__
std::string ownExecutable()
{
    std::string path(4096, '\0');
    // readlink adds no terminator, so the returned length alone tells where the path ends. An
    // empty result has no slash, which makes the caller return unsupervised.
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0)
        return {};
    path.resize(static_cast<size_t>(length));
    return path;
}
#endif

} // namespace

void runUnderSupervisor(int argc, char *argv[])
{
    const char *supervised = std::getenv(kSupervisedVariable);
    if (supervised && *supervised)
        return;
#ifdef __linux__
    const std::string program = ownExecutable();
    const auto slash = program.rfind('/');
    if (slash == std::string::npos)
        return;
    // Keeps the slash: "/opt/a/orvanta" gives the prefix "/opt/a/".
    const std::string supervisor = program.substr(0, slash + 1) + "orvanta-supervisor";
    std::vector<char *> arguments;
    arguments.push_back(const_cast<char *>(supervisor.c_str()));
    arguments.push_back(const_cast<char *>(program.c_str()));
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    // execv finds the end of the list by this null.
    arguments.push_back(nullptr);
    execv(supervisor.c_str(), arguments.data());
    std::fprintf(stderr, "orvanta: running without a supervisor: %s: %s\n", supervisor.c_str(),
                 std::strerror(errno));
#else
    // Windows starts the program again through its own restart rules (see the architecture
    // notes); the program itself runs the same.
    static_cast<void>(argc);
    static_cast<void>(argv);
#endif
}

bool failAtStartForTests()
{
    const char *value = std::getenv("ORVANTA_TEST_FAIL_AT_START");
    return value && std::strcmp(value, "1") == 0;
}

} // namespace orvanta
