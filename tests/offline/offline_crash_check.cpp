// The offline library's crash safety, checked by offline_kill_check.sh (the slow tier):
//   offline_crash_check run TRACK.mp3
//       serves TRACK.mp3 from a paced loopback server and downloads it under new ids, one after
//       another, while the index is also saved every few milliseconds, until the process is
//       killed; every download that completed is printed as "DONE <id>".
//   offline_crash_check verify TRACK.mp3 LOG
//       loads the index as the next start would, and checks that every id logged as DONE is
//       recorded, that every record's file is complete (byte-equal to TRACK.mp3, never a partial
//       file), and that the newest records play through the engine.
// The application directories come from XDG_DATA_HOME and XDG_CONFIG_HOME.

#include "api/api.h"
#include "api/file_download.h"
#include "audio/ffmpeg_playback_engine.h"
#include "audio/output/audio_device.h"
#include "audio/output/memory_output.h"
#include "await_sync.h"
#include "loopback_body_server.h"
#include "offline/offline_library.h"
#include "offline/offline_source.h"
#include "store/preferences.h"
#include "test_environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTimer>

#include <cmath>
#include <cstdio>

using namespace orvanta;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QCoro::Task<void> downloadForever(QString runId)
{
    const QString playlist = QStringLiteral("pl-") + runId;
    QStringList stored;
    for (int n = 0;; ++n) {
        Track track;
        track.id = runId + QLatin1Char('-') + QString::number(n);
        track.title = track.id;
        const bool forPlaylist = n % 2 == 1;
        const bool ok = co_await OfflineLibrary::download(
            track, forPlaylist ? std::optional<QString>(playlist) : std::nullopt);
        if (!ok) {
            std::fprintf(stderr, "download of %s failed\n", qPrintable(track.id));
            continue;
        }
        std::printf("DONE %s\n", qPrintable(track.id));
        std::fflush(stdout);
        stored.append(track.id);
        // Owner bookkeeping: a second owner is added and saved without a request.
        if (n % 3 == 0)
            co_await OfflineLibrary::download(track, playlist);
        co_await OfflineLibrary::rememberPlaylist(playlist, QStringLiteral("Run ") + runId,
                                                  std::nullopt, stored);
    }
}

int run(const QString &trackFile)
{
    const QByteArray body = readAll(trackFile);
    // 64 KiB every 15 ms: a download of a few hundred kilobytes takes about a tenth of a second.
    bench::LoopbackBodyServer server(body.toStdString(), body.size(),
                                     std::chrono::milliseconds(15));
    testing::installMemoryCredentialStore();
    Api::setOrigin(QUrl(server.origin()));
    testing::awaitSync(Api::saveToken(QStringLiteral("check-token")));
    testing::awaitSync(OfflineLibrary::init());

    // Index saves in between, so that kills also land inside them.
    QTimer churn;
    int churnRound = 0;
    QObject::connect(&churn, &QTimer::timeout, [&churnRound] {
        OfflineLibrary::rememberPlaylist(QStringLiteral("churn"),
                                         QStringLiteral("Churn %1").arg(++churnRound), std::nullopt,
                                         OfflineLibrary::downloaded()->keys());
    });
    churn.start(10);

    auto loop = downloadForever(QString::number(QCoreApplication::applicationPid()));
    return QCoreApplication::exec();
}

bool plays(const QString &trackId)
{
    using namespace orvanta::audio;
    AudioDevice device(AudioDevice::Kind::Memory);
    FfmpegPlaybackEngine engine(device);
    QString error;
    QObject::connect(&engine, &PlaybackEngine::playbackEvent, [&error](const PlaybackEvent &event) {
        if (event.isError())
            error = event.errorMessage;
    });
    engine.load({AudioSource::fromRangeSource(std::make_shared<OfflineAudioSource>(trackId))}, 0);
    engine.play();
    const auto audio = device.memoryOutput()->render(kSampleRate / 2);
    QCoreApplication::processEvents();
    double sum = 0;
    for (std::size_t i = 0; i < audio.size(); i += 2)
        sum += double(audio[i]) * double(audio[i]);
    const double rms = std::sqrt(sum / double(audio.size() / 2));
    return error.isEmpty() && rms > 0.05;
}

int verify(const QString &trackFile, const QString &logFile)
{
    const QByteArray body = readAll(trackFile);
    testing::awaitSync(OfflineLibrary::init());
    int failures = 0;
    const auto fail = [&failures](const QString &what) {
        std::printf("FAIL %s\n", qPrintable(what));
        ++failures;
    };

    for (const char *key : {PrefKey::offlineIndex, PrefKey::offlinePlaylists}) {
        const QVariant text = Preferences::value(key);
        if (text.isValid() && !nlohmann::json::accept(text.toString().toStdString()))
            fail(QStringLiteral("the stored %1 is not readable").arg(QLatin1String(key)));
    }

    QSet<QString> completed;
    QFile log(logFile);
    if (log.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : log.readAll().split('\n')) {
            if (line.startsWith("DONE "))
                completed.insert(QString::fromUtf8(line.mid(5).trimmed()));
        }
    }
    const auto tracks = OfflineLibrary::downloaded();
    for (const auto &id : completed) {
        if (!tracks->contains(id))
            fail(QStringLiteral("completed download lost from the index: ") + id);
    }
    QStringList recent;
    for (const auto &[id, record] : *tracks) {
        if (record.path.endsWith(QLatin1String(FileDownload::partialSuffix)))
            fail(QStringLiteral("a partial file is recorded as a track: ") + id);
        if (record.bytes != body.size() || readAll(record.path) != body)
            fail(QStringLiteral("the stored file is not the whole track: ") + id);
        recent.append(id);
    }
    int played = 0;
    for (qsizetype i = std::max<qsizetype>(0, recent.size() - 3); i < recent.size(); ++i) {
        if (plays(recent[i]))
            ++played;
        else
            fail(QStringLiteral("a stored track does not play: ") + recent[i]);
    }
    const int partials = int(QDir(OfflineLibrary::offlineDir())
                                 .entryList({QStringLiteral("*.part")}, QDir::Files)
                                 .size());
    std::printf("records %lld, completed downloads logged %lld, newest played %d, "
                "partial files left %d, failures %d\n",
                qlonglong(tracks->size()), qlonglong(completed.size()), played, partials, failures);
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() >= 3 && arguments[1] == QLatin1String("run"))
        return run(arguments[2]);
    if (arguments.size() >= 4 && arguments[1] == QLatin1String("verify"))
        return verify(arguments[2], arguments[3]);
    std::fprintf(stderr, "usage: offline_crash_check run TRACK.mp3 | verify TRACK.mp3 LOG\n");
    return 2;
}
