// The playlist screen with a 10,000-track playlist: the time from the answer's last byte to the
// first frame that shows the rows, against parsing the same answer alone; and the resident
// memory of opening and closing the screen ten times.
//
// Both times are taken in this run over loopback. The answer comes 300 ms after the request (the
// screen is made and drawn meanwhile, as in use); the screen's time is the whole open less that
// wait and less the bare exchange of the same body.

#include "api/api.h"
#include "api/http_client.h"
#include "await_sync.h"
#include "fake_engine.h"
#include "fake_server.h"
#include "offline/offline_library.h"
#include "player/player.h"
#include "screen_bench.h"
#include "store/offline.h"
#include "test_environment.h"
#include "ui/qml_setup.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <vector>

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
constexpr int kRuns = 5;
constexpr int kAnswerDelayMs = 300;

// The answer the service gives for a playlist, in its shape.
std::string playlistBody(int tracks)
{
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < tracks; ++i) {
        list.push_back({{"id", "t" + std::to_string(i)},
                        {"title", "Трек номер " + std::to_string(i)},
                        {"artist", "Исполнитель " + std::to_string(i % 97)},
                        {"genre", "Лаунж"},
                        {"duration", 180 + i % 120},
                        {"stream_url", "/api/mobile/stream/t" + std::to_string(i)}});
    }
    return nlohmann::json{{"playlist", {{"name", "Большой"}}}, {"tracks", list}}.dump();
}

double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const auto fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096.0 / (1024.0 * 1024.0) : 0;
}

// Opens the screen in `window`, waits for the first frame that shows its rows; the time taken.
double openScreen(QQmlEngine &engine, QQuickWindow &window, std::unique_ptr<QQuickItem> &screen)
{
    QQmlComponent component(&engine);
    component.setData("import Orvanta\nPlaylistDetailScreen { anchors.fill: parent }", QUrl());
    while (component.isLoading())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!component.isReady()) {
        std::fprintf(stderr, "screen not made (%d): %s\n", int(component.status()),
                     qPrintable(component.errorString()));
        std::exit(1);
    }
    Playlist playlist;
    playlist.id = QStringLiteral("big");
    playlist.name = QStringLiteral("Большой");
    Clock clock;
    clock.start();
    screen.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
        {{QStringLiteral("playlist"), QVariant::fromValue(playlist)}})));
    if (!screen) {
        std::fprintf(stderr, "screen not made (%d): %s\n", int(component.status()),
                     qPrintable(component.errorString()));
        std::exit(1);
    }
    screen->setParentItem(window.contentItem());
    screen_bench::waitForFirstFrame(window, screen.get(), QStringLiteral("trackRow"));
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    testing::TempAppDirs dirs;
    testing::installMemoryCredentialStore();
    testing::FakeServer server;
    const std::string body = playlistBody(kTracks);
    server.route("GET", "/api/mobile/playlists/big", testing::Reply::json(200, body));
    Api::setOrigin(QUrl(server.origin()));
    testing::awaitSync(Api::saveToken(QStringLiteral("tok")));
    testing::awaitSync(Offline::init());
    testing::awaitSync(OfflineLibrary::init());
    OrvantaPlayer player(std::make_unique<FakeEngine>(), std::make_unique<FakeEngine>(),
                         OrvantaPlayer::OfflineSources{});
    setPlayer(&player);

    std::vector<double> parse;
    std::vector<double> exchange;
    std::vector<double> call; // the service client's read: exchange, cache, records
    for (int run = 0; run < kRuns; ++run) {
        Clock clock;
        clock.start();
        const auto detail = PlaylistDetail::fromJson(nlohmann::json::parse(body));
        parse.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        if (detail.tracks.size() != kTracks)
            return 1;

        HttpRequest request;
        request.url = Api::url(QStringLiteral("/api/mobile/playlists/big"));
        request.headers = [](const QUrl &target) { return Api::headers(target); };
        clock.restart();
        const auto answer = testing::awaitSync(HttpClient::send(std::move(request)));
        exchange.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        if (answer.body.size() != static_cast<qsizetype>(body.size()))
            return 1;
        clock.restart();
        testing::awaitSync(Api::playlist(QStringLiteral("big")));
        call.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }

    // The screen is made and drawn while the answer is on its way, as it is in use.
    auto delayed = testing::Reply::json(200, body);
    delayed.delay = std::chrono::milliseconds(kAnswerDelayMs);
    server.route("GET", "/api/mobile/playlists/big", delayed);

    QQmlEngine engine;
    ui::prepareEngine(engine);
    QQuickWindow window;
    window.resize(1280, 800);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;

    std::vector<double> open;
    std::vector<double> memory;
    for (int run = 0; run < 10; ++run) {
        std::unique_ptr<QQuickItem> screen;
        open.push_back(openScreen(engine, window, screen));
        screen.reset();
        engine.collectGarbage();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        memory.push_back(residentMb());
    }

    const double parseMs = median(parse);
    const double exchangeMs = median(exchange);
    const double screenMs = std::max(0.0, median(open) - kAnswerDelayMs - exchangeMs);
    std::printf("tracks: %d, answer: %.1f MB\n", kTracks, static_cast<double>(body.size()) / 1e6);
    std::printf("parse alone: %.1f ms; exchange alone: %.1f ms; the client's read: %.1f ms; "
                "open to first frame: %.1f ms\n",
                parseMs, exchangeMs, median(call), median(open));
    std::printf("last byte to first frame: %.1f ms = %.2fx parsing (goal <= 2x)\n", screenMs,
                screenMs / parseMs);
    std::printf("resident after each open and close (MB):");
    for (double mb : memory)
        std::printf(" %.1f", mb);
    std::printf("\ngrowth after the first: %.2f MB (goal < 2 MB)\n",
                memory.back() - memory.front());
    setPlayer(nullptr);
    return 0;
}
