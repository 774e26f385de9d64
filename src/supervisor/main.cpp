// orvanta-supervisor PROGRAM [ARGUMENT...]: runs the program and starts it again when it ends
// by a crash, a kill or a failure, within a budget of starts. A program that ends normally (the
// person quit) is not started again. No GUI or toolkit libraries: it stays a few hundred
// kilobytes of memory beside the player for the whole day.

#include "supervisor/restart_budget.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stopSignal = 0;
volatile pid_t g_child = -1;

// The session ends or someone stops the supervisor: the program is told too, and not restarted.
void onStopSignal(int signal)
{
    g_stopSignal = signal;
    if (g_child > 0)
        kill(g_child, signal);
}

// One line on standard error, which the desktop session keeps in its journal.
#define SUPERVISOR_LOG(format, ...)                                                                \
    (std::fprintf(stderr, "orvanta-supervisor: " format "\n", __VA_ARGS__), std::fflush(stderr))

std::chrono::milliseconds pauseUnit()
{
    // For tests: a shorter pause, so the start limit can be reached in seconds.
    if (const char *text = std::getenv("ORVANTA_SUPERVISOR_PAUSE_MS")) {
        const long value = std::strtol(text, nullptr, 10);
        if (value >= 0 && value <= 60000)
            return std::chrono::milliseconds(value);
    }
    return std::chrono::milliseconds(1000);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fputs("usage: orvanta-supervisor PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    // The program knows it runs supervised and does not hand itself over again.
    setenv("ORVANTA_SUPERVISED", "1", 1);

    struct sigaction action
    {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);

    using Clock = orvanta::RestartBudget::Clock;
    orvanta::RestartBudget budget(10, std::chrono::minutes(10), pauseUnit());
    for (;;) {
        if (!budget.tryStart(Clock::now())) {
            SUPERVISOR_LOG("%s started %d times in 10 minutes; not starting it again", argv[1], 10);
            return 1;
        }
        const auto started = Clock::now();
        const pid_t child = fork();
        if (child < 0) {
            SUPERVISOR_LOG("cannot start %s (%d)", argv[1], errno);
            return 1;
        }
        if (child == 0) {
            execv(argv[1], argv + 1);
            std::_Exit(127);
        }
        g_child = child;
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
        g_child = -1;
        if (g_stopSignal)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + g_stopSignal;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            return 0; // the person quit
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
            SUPERVISOR_LOG("cannot run %s (%d)", argv[1], 127);
            return 1;
        }
        const auto pause = budget.pauseAfter(Clock::now() - started);
        if (WIFSIGNALED(status))
            SUPERVISOR_LOG("%s ended by signal %d; starting it again", argv[1], WTERMSIG(status));
        else
            SUPERVISOR_LOG("%s failed with status %d; starting it again", argv[1],
                           WEXITSTATUS(status));
        std::this_thread::sleep_for(pause);
        if (g_stopSignal)
            return 128 + g_stopSignal;
    }
}
