// The queue screen with 10,000 queued tracks: the time to its first frame that shows rows,
// against building the screen's list model alone, both in this run.

#include "await_sync.h"
#include "fake_engine.h"
#include "player/player.h"
#include "screen_bench.h"
#include "screens/queue_model.h"
#include "store/offline.h"
#include "test_environment.h"
#include "ui/qml_setup.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <vector>

// Fills a player backed by fake engines with 10,000 tracks, then times the construction of a
// QueueModel and the creation of a QueueScreen up to its first frame with rows. The player is set
// globally first, since neither the model nor the screen is handed one. The screen is measured
// again over ten tracks, so that the difference between the two medians is what queue length adds.
// The ratios are only printed: the exit code reports failed setup or a wrong model, not a missed
// goal.
Q_IMPORT_QML_PLUGIN(OrvantaPlugin)
Q_IMPORT_QML_PLUGIN(Orvanta_UiPlugin)
Q_IMPORT_QML_PLUGIN(Orvanta_ViewsPlugin)
Q_IMPORT_QML_PLUGIN(Orvanta_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Orvanta_ServicesPlugin)

using namespace orvanta;
using Clock = QElapsedTimer;
using screen_bench::median;

namespace {

constexpr int kTracks = 10000;
// Odd, so that median() takes index 7 / 2 = 3 of the sorted runs, with three on either side.
constexpr int kRuns = 7;

// Goes through nanoseconds to keep fractions: 1,500,000 ns gives 1.5, where whole milliseconds
// would lose the half.
double msSince(const Clock &clock)
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before QGuiApplication, which loads its platform plugin while being constructed.
    // A value already in the environment wins, so the run can also use a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    testing::TempAppDirs dirs;
    testing::installMemoryCredentialStore();
    testing::awaitSync(Offline::init());
    OrvantaPlayer player(std::make_unique<FakeEngine>(), std::make_unique<FakeEngine>(),
                         OrvantaPlayer::OfflineSources{});
    setPlayer(&player);

    QList<Track> tracks;
    for (int i = 0; i < kTracks; ++i) {
        Track t;
        t.id = QStringLiteral("t%1").arg(i);
        t.title = QStringLiteral("Трек номер %1").arg(i);
        t.artist = QStringLiteral("Исполнитель %1").arg(i % 97);
        t.genre = QStringLiteral("Лаунж");
        t.duration = 180 + i % 120;
        t.streamUrl = QStringLiteral("http://127.0.0.1:9/api/mobile/stream/t%1").arg(i);
        tracks.append(t);
    }
    // Index 5000 is the current track, which the model check below expects back as currentRow().
    testing::awaitSync(player.setQueue(tracks, kTracks / 2));

    std::vector<double> model;
    for (int run = 0; run < kRuns; ++run) {
        Clock clock;
        clock.start();
        QueueModel queue;
        model.push_back(msSince(clock));
        // Outside the timed part. It also proves that the constructor alone filled the model,
        // without which the time would mean nothing.
        if (queue.entries()->count() != kTracks || queue.currentRow() != kTracks / 2)
            return 1;
    }

    QQmlEngine engine;
    ui::prepareEngine(engine);
    QQuickWindow window;
    window.resize(1280, 800);
    window.show();
    // An unexposed window renders no frames, and waitForFirstFrame has no timeout, so it would
    // wait forever.
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    QQmlComponent component(&engine);
    component.setData("import Orvanta\nQueueScreen { anchors.fill: parent }", QUrl());
    // Loading finishes before any timing, so the runs measure creating the screen and not
    // compiling this snippet. A load error also ends the loop and shows up as a null result from
    // create().
    while (component.isLoading())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    // The screen to its first frame that shows rows, for the queue the player holds now.
    const auto openTimes = [&] {
        std::vector<double> open;
        for (int run = 0; run < kRuns; ++run) {
            Clock clock;
            clock.start();
            // create() leaves ownership with the caller, and the later visual parent does not take
            // it over.
            std::unique_ptr<QQuickItem> screen(qobject_cast<QQuickItem *>(component.create()));
            if (!screen) {
                std::fprintf(stderr, "screen not made: %s\n", qPrintable(component.errorString()));
                std::exit(1);
            }
            // Puts the screen into the window's scene and gives anchors.fill a parent to size
            // against.
            screen->setParentItem(window.contentItem());
            screen_bench::waitForFirstFrame(window, screen.get(), QStringLiteral("queueRow"));
            open.push_back(msSince(clock));
            // Torn down after the time is taken, with deferred deletions flushed, so that one
            // run's clean-up is not charged to the next.
            screen.reset();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        return median(open);
    };
    const double openMs = openTimes();
    // The same screen over a queue of ten: what the screen costs whatever the queue's length.
    testing::awaitSync(player.setQueue(tracks.mid(0, 10), 5));
    const double smallMs = openTimes();

    const double modelMs = median(model);
    std::printf("queue: %d tracks, the current one in the middle\n", kTracks);
    std::printf("the list model alone: %.1f ms; the screen to its first frame: %.1f ms = %.2fx "
                "(goal <= 2x)\n",
                modelMs, openMs, openMs / modelMs);
    // With a model of 20 ms, a full screen of 36 ms and a small one of 10 ms, the line above
    // prints 1.80x and this one 26 ms = 1.30x.
    std::printf("the same screen over a queue of 10: %.1f ms; what the 10,000 add: %.1f ms = "
                "%.2fx the model alone\n",
                smallMs, openMs - smallMs, (openMs - smallMs) / modelMs);
    // The player is a local of main, so the global pointer is cleared before it dies.
    setPlayer(nullptr);
    return 0;
}
