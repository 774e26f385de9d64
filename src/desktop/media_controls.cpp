#include "desktop/media_controls.h"

#include "ui/cover_loader.h"

#ifdef Q_OS_LINUX
#include "desktop/mpris_service.h"
#endif

namespace orvanta {

namespace {

// The size a cover is fetched at when the window has not fetched it yet; the stored copy
// handed to the desktop is the original picture whatever this is.
constexpr int kArtSide = 256;

[[maybe_unused]] void coverFile(const QUrl &cover, QObject *context,
                                std::function<void(const QUrl &)> done)
{
    auto &loader = ui::CoverLoader::instance();
    const auto fileOf = [](const QString &path) {
        return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
    };
    if (const QString path = loader.storedCopy(cover); !path.isEmpty()) {
        done(fileOf(path));
        return;
    }
    loader.load(cover, kArtSide, context, [cover, done, fileOf](const QImage &) {
        done(fileOf(ui::CoverLoader::instance().storedCopy(cover)));
    });
}

} // namespace

std::unique_ptr<MediaControls> makePlatformMediaControls(OrvantaPlayer &player)
{
#ifdef Q_OS_LINUX
    return std::make_unique<MprisService>(player, QDBusConnection::sessionBus(), coverFile);
#else
    Q_UNUSED(player);
    return nullptr;
#endif
}

} // namespace orvanta
