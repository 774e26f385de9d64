#include "await_sync.h"
#include "services/navigation.h"
#include "services/root_bridge.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using namespace orvanta;
using orvanta::testing::awaitSync;

using Route = std::function<QCoro::Task<QVariant>()>;
Q_DECLARE_METATYPE(Route)

// Navigation without a view: what each route asks the view to make, and how an opener's wait
// ends. The tests of the views carrying its requests out are the shells'.
class TestNavigation : public QObject
{
    Q_OBJECT

    struct Opened
    {
        QUrl source;
        QVariantMap input;
        bool coversWindow = false;
    };

    // Stands in for the view: records what it is asked to open and gives each request `page`
    // (none when null); a page asked to close is destroyed, as a stack destroys what it pops.
    class FakeView
    {
    public:
        explicit FakeView(QObject *page)
        {
            auto &navigation = Navigation::instance();
            m_open = QObject::connect(
                &navigation, &Navigation::openRequested, &navigation,
                [this, page](int id, const QUrl &source, const QVariantMap &input, bool covers) {
                    opened.append({source, input, covers});
                    Navigation::instance().attach(id, page);
                });
            m_close = QObject::connect(&navigation, &Navigation::closeRequested, &navigation,
                                       [](QObject *closed) { delete closed; });
        }
        ~FakeView()
        {
            QObject::disconnect(m_open);
            QObject::disconnect(m_close);
        }
        QList<Opened> opened;

    private:
        QMetaObject::Connection m_open;
        QMetaObject::Connection m_close;
    };

    // The input as text: records by their id (a genre by its name), lists joined.
    static QString describe(const QVariantMap &input)
    {
        QStringList parts;
        for (auto it = input.cbegin(); it != input.cend(); ++it) {
            const QVariant &value = it.value();
            QString text;
            if (value.metaType() == QMetaType::fromType<Playlist>())
                text = QStringLiteral("playlist ") + value.value<Playlist>().id;
            else if (value.metaType() == QMetaType::fromType<Genre>())
                text = QStringLiteral("genre ") + value.value<Genre>().name;
            else if (value.metaType() == QMetaType::fromType<OfflinePlaylist>())
                text = QStringLiteral("saved ") + value.value<OfflinePlaylist>().id;
            else if (value.metaType() == QMetaType::fromType<QStringList>())
                text = QLatin1Char('[') + value.toStringList().join(QLatin1Char(','))
                       + QLatin1Char(']');
            else
                text = value.toString();
            parts.append(it.key() + QLatin1Char('=') + text);
        }
        return parts.join(QLatin1Char(';'));
    }

private Q_SLOTS:
    // Each route names its screen's file and hands it exactly the input the screen declares.
    void routesHandTheScreenTheirInput_data()
    {
        QTest::addColumn<Route>("route");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("coversWindow");
        auto &navigation = Navigation::instance();
        Playlist playlist;
        playlist.id = QStringLiteral("p1");
        Genre genre;
        genre.name = QStringLiteral("Jazz");
        OfflinePlaylist saved;
        saved.id = QStringLiteral("s1");
        QTest::newRow("playlist") << Route([&navigation, playlist] {
            return navigation.openPlaylist(playlist);
        }) << "PlaylistDetailScreen.qml"
                                  << "playlist=playlist p1" << false;
        QTest::newRow("genre") << Route([&navigation, genre] {
            return navigation.openGenre(genre);
        }) << "GenreScreen.qml"
                               << "genre=genre Jazz" << false;
        QTest::newRow("new playlist")
            << Route([&navigation] { return navigation.openPlaylistEdit(); })
            << "PlaylistEditScreen.qml"
            << "existingIds=[];playlistId=" << false;
        QTest::newRow("add to a playlist") << Route([&navigation] {
            return navigation.openPlaylistEdit(QStringLiteral("p1"),
                                               {QStringLiteral("a"), QStringLiteral("b")});
        }) << "PlaylistEditScreen.qml"
                                           << "existingIds=[a,b];playlistId=p1" << false;
        QTest::newRow("saved playlist")
            << Route([&navigation, saved] { return navigation.openSavedPlaylist(saved); })
            << "OfflinePlaylistScreen.qml"
            << "playlist=saved s1" << false;
        QTest::newRow("favourites")
            << Route([&navigation] { return navigation.open(Navigation::Screen::Favorites); })
            << "FavoritesScreen.qml"
            << "" << false;
        QTest::newRow("schedule") << Route([&navigation] {
            return navigation.open(Navigation::Screen::Schedule);
        }) << "ScheduleScreen.qml"
                                  << "" << false;
        QTest::newRow("queue") << Route([&navigation] {
            return navigation.open(Navigation::Screen::Queue);
        }) << "QueueScreen.qml"
                               << "" << true;
        QTest::newRow("now playing")
            << Route([&navigation] { return navigation.open(Navigation::Screen::NowPlaying); })
            << "NowPlayingScreen.qml"
            << "" << true;
    }
    void routesHandTheScreenTheirInput()
    {
        QFETCH(Route, route);
        QFETCH(QString, file);
        QFETCH(QString, input);
        QFETCH(bool, coversWindow);
        FakeView view(nullptr); // records, makes nothing
        QCOMPARE(awaitSync(route()), QVariant());
        QCOMPARE(view.opened.size(), 1);
        QCOMPARE(view.opened.at(0).source.fileName(), file);
        QCOMPARE(describe(view.opened.at(0).input), input);
        QCOMPARE(view.opened.at(0).coversWindow, coversWindow);
        QCOMPARE(Navigation::instance().pendingCount(), 0);
    }

    // However the screen goes, its opener's wait ends with the result it closed with, or the
    // one it set last, or nothing.
    void closingHandsTheResultBack_data()
    {
        QTest::addColumn<QVariant>("set");    // through setResult first, when valid
        QTest::addColumn<QVariant>("closed"); // the result close gives, when valid
        QTest::addColumn<bool>("destroyed");  // gone without close (a stack popped to its root)
        QTest::addColumn<QVariant>("result");
        const QVariant none;
        QTest::newRow("closed with a result") << none << QVariant(7) << false << QVariant(7);
        QTest::newRow("closed without one") << none << none << false << none;
        QTest::newRow("set, then the back control")
            << QVariant(true) << none << false << QVariant(true);
        QTest::newRow("set, then destroyed") << QVariant(true) << none << true << QVariant(true);
        QTest::newRow("destroyed without one") << none << none << true << none;
        QTest::newRow("the closing result wins")
            << QVariant(1) << QVariant(2) << false << QVariant(2);
    }
    void closingHandsTheResultBack()
    {
        QFETCH(QVariant, set);
        QFETCH(QVariant, closed);
        QFETCH(bool, destroyed);
        QFETCH(QVariant, result);
        auto *page = new QObject;
        QPointer<QObject> watched(page);
        FakeView view(page);
        auto opened = Navigation::instance().open(Navigation::Screen::Queue);
        QCOMPARE(Navigation::instance().pendingCount(), 1);
        if (set.isValid())
            Navigation::instance().setResult(page, set);
        if (destroyed)
            delete page;
        else
            Navigation::instance().close(page, closed);
        QVERIFY(!watched);
        QCOMPARE(awaitSync(std::move(opened)), result);
        QCOMPARE(Navigation::instance().pendingCount(), 0);
    }

    // A result set for one page does not reach the opener of another.
    void resultsStayWithTheirPage()
    {
        auto *first = new QObject;
        auto *second = new QObject;
        QObject *next = first;
        const auto connection = connect(&Navigation::instance(), &Navigation::openRequested, this,
                                        [&next, second](int id) {
                                            Navigation::instance().attach(id, next);
                                            next = second;
                                        });
        auto firstOpened = Navigation::instance().open(Navigation::Screen::Queue);
        auto secondOpened = Navigation::instance().open(Navigation::Screen::NowPlaying);
        disconnect(connection);
        Navigation::instance().setResult(second, QStringLiteral("second"));
        delete first;
        delete second;
        QCOMPARE(awaitSync(std::move(firstOpened)), QVariant());
        QCOMPARE(awaitSync(std::move(secondOpened)), QVariant(QStringLiteral("second")));
    }

    // Without a view to make the page, or when the view could not make it, the wait ends at
    // once and nothing is left pending.
    void noPageEndsTheWaitAtOnce()
    {
        auto noView = Navigation::instance().open(Navigation::Screen::Queue);
        QCOMPARE(Navigation::instance().pendingCount(), 0);
        QCOMPARE(awaitSync(std::move(noView)), QVariant());

        FakeView view(nullptr);
        auto notMade = Navigation::instance().openPlaylist({});
        QCOMPARE(Navigation::instance().pendingCount(), 0);
        QCOMPARE(awaitSync(std::move(notMade)), QVariant());
    }

    // Both ways of signing out leave for the sign-in screen through Navigation: the person's
    // own (the last of the sign-out steps) and the service's end of the session, which also
    // starts the clean-up.
    void signingOutLeavesThroughNavigation()
    {
        QSignalSpy accounts(&Navigation::instance(), &Navigation::accountRequested);
        int cleanups = 0;
        RootBridge::instance().setLogoutCleanup([&cleanups] { ++cleanups; });
        RootBridge::instance().logoutTo();
        RootBridge::instance().setLogoutCleanup({});
        QCOMPARE(cleanups, 1);
        QCOMPARE(accounts.count(), 1);
        QCOMPARE(accounts.at(0).at(0).value<Navigation::Account>(), Navigation::Account::SignIn);
    }

    // The shells' pages: where each screen is in a layout, and the input of the library page,
    // which is named per layout and shows the favourites row where no page leads to them.
    void pagesOfTheLayouts_data()
    {
        QTest::addColumn<Navigation::Screen>("screen");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("input");
        using S = Navigation::Screen;
        QTest::newRow("wide home") << S::Home << false << 0 << "";
        QTest::newRow("wide library")
            << S::Library << false << 2 << "showFavorites=false;title=Плейлисты";
        QTest::newRow("wide favourites") << S::Favorites << false << 3 << "";
        QTest::newRow("wide schedule, after the downloads") << S::Schedule << false << 5 << "";
        QTest::newRow("wide profile") << S::Profile << false << 6 << "";
        QTest::newRow("compact: no schedule page") << S::Schedule << true << -1 << "";
        QTest::newRow("compact library")
            << S::Library << true << 2 << "showFavorites=true;title=Библиотека";
        QTest::newRow("compact profile") << S::Profile << true << 3 << "";
        QTest::newRow("compact: no favourites page") << S::Favorites << true << -1 << "";
        QTest::newRow("no page for a playlist") << S::PlaylistDetail << false << -1 << "";
    }
    void pagesOfTheLayouts()
    {
        QFETCH(Navigation::Screen, screen);
        QFETCH(bool, compact);
        QFETCH(int, index);
        QFETCH(QString, input);
        auto &navigation = Navigation::instance();
        QCOMPARE(navigation.pageOf(screen, compact), index);
        if (index < 0)
            return;
        const QVariantMap page =
            (compact ? navigation.compactPages() : navigation.desktopPages()).at(index).toMap();
        QCOMPARE(page.value(QStringLiteral("source")).toUrl(), Navigation::sourceOf(screen));
        QCOMPARE(describe(page.value(QStringLiteral("input")).toMap()), input);
    }
};

QTEST_GUILESS_MAIN(TestNavigation)
#include "tst_navigation.moc"
