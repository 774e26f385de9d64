/*
 * Builds the shared process state for the Qt-side targets and cuts raw input into views that
 * borrow the fuzzer's buffer, valid only as long as it is.
 */
#include "fuzz_support.h"

#include "api/api.h"
#include "test_environment.h"

#include <QCoreApplication>

namespace orvanta::fuzz {

void setUpProcess()
{
    // Static because QCoreApplication refers to argc and argv for as long as it exists.
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static auto *app = new QCoreApplication(argc, argv);
    Q_UNUSED(app)
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    static testing::TempAppDirs dirs; // removed when the run ends
    testing::installMemoryCredentialStore();
    Api::setOrigin(QUrl(QStringLiteral("http://127.0.0.1:8787")));
}

Split split(const std::uint8_t *data, std::size_t size)
{
    // Empty input has no first byte, and size - 1 would wrap around.
    if (size == 0)
        return {};
    return {data[0], std::string_view(reinterpret_cast<const char *>(data) + 1, size - 1)};
}

std::pair<std::string_view, std::string_view> cutAtNul(std::string_view text)
{
    const auto nul = text.find('\0');
    if (nul == std::string_view::npos)
        return {text, {}};
    return {text.substr(0, nul), text.substr(nul + 1)};
}

} // namespace orvanta::fuzz
