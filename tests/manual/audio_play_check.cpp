// Plays an audio file through the default sound device for a few seconds and reports what the
// engine did: the output used, the states and the position. A manual check of real playback.
// Usage: audio_play_check FILE [seconds]

#include "audio/ffmpeg_playback_engine.h"
#include "audio/output/audio_device.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>

#include <cstdio>

using namespace orvanta::audio;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: audio_play_check FILE [seconds]\n");
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    AudioDevice device(AudioDevice::Kind::System);
    FfmpegPlaybackEngine engine(device);
    QObject::connect(&device, &AudioDevice::outputChanged,
                     [](AudioDevice::Output, const QString &d) {
                         std::printf("output: %s\n", qPrintable(d));
                         std::fflush(stdout);
                     });
    QObject::connect(&engine, &PlaybackEngine::processingStateChanged, [](ProcessingState s) {
        std::printf("state: %d\n", int(s));
        std::fflush(stdout);
    });
    QObject::connect(&engine, &PlaybackEngine::playbackEvent, [](const PlaybackEvent &e) {
        if (e.isError())
            std::printf("error: %s\n", qPrintable(e.errorMessage));
    });
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, [&] {
        std::printf("position: %lld ms\n", static_cast<long long>(engine.position().count()));
        std::fflush(stdout);
    });
    report.start(500);
    engine.load({AudioSource::fromUrl(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])))}, 0);
    engine.play();
    QTimer::singleShot(int(seconds * 1000), &app, &QCoreApplication::quit);
    return app.exec();
}
