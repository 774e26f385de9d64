// The library screen: its grouping, filter and empty texts, and its reloads.
#include "collection_test.h"

#include <QTest>

using namespace orvanta;
using namespace orvanta::testing::collection;
using namespace std::chrono_literals;
using testing::awaitSync;
using testing::Reply;

class TestLibraryModel : public CollectionTest
{
    Q_OBJECT

private Q_SLOTS:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void grouping_data()
    {
        QTest::addColumn<QList<Playlist>>("playlists");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("expected");

        const auto own = [](const char *name) { return playlist(name, name, true); };
        const auto venue = [](const char *name) { return playlist(name, name, false, "venue"); };
        const auto mood = [](const char *name) { return playlist(name, name, false, "morning"); };

        QTest::newRow("own only") << QList<Playlist>{own("A"), own("B")} << QString()
                                  << QStringList{"#Мои плейлисты", "A", "B"};
        QTest::newRow("no venue: one catalogue section")
            << QList<Playlist>{own("A"), mood("M1"), mood("M2")} << QString()
            << QStringList{"#Мои плейлисты", "A", "#Подборки Orvanta", "M1", "M2"};
        QList<Playlist> ten{mood("M1"), mood("M2"), mood("M3"), venue("V"), mood("M4"),
                            mood("M5"), mood("M6"), mood("M7"), mood("M8"), mood("M9")};
        QTest::newRow("one venue among ten") << ten << QString()
                                             << QStringList{"#Для заведения",
                                                            "V",
                                                            "#По настроению и поводу",
                                                            "M1",
                                                            "M2",
                                                            "M3",
                                                            "M4",
                                                            "M5",
                                                            "M6",
                                                            "M7",
                                                            "M8",
                                                            "M9"};
        QTest::newRow("venue only")
            << QList<Playlist>{venue("V")} << QString() << QStringList{"#Для заведения", "V"};
        QTest::newRow("filter: anywhere, any case, no sections")
            << QList<Playlist>{own("Утренний Кофе"), venue("Кофейня"), mood("Вечер")}
            << QStringLiteral("кофе") << QStringList{"Утренний Кофе", "Кофейня"};
        QTest::newRow("filter matches nothing")
            << QList<Playlist>{own("A")} << QStringLiteral("zz") << QStringList{};
        QTest::newRow("nothing at all") << QList<Playlist>{} << QString() << QStringList{};
    }

    void grouping()
    {
        QFETCH(QList<Playlist>, playlists);
        QFETCH(QString, filter);
        QFETCH(QStringList, expected);
        QCOMPARE(shape(groupLibrary(playlists, filter)), expected);
    }

    // The filter is lower-cased as typed and regroups the loaded list; the empty texts tell an
    // empty library from a filter that matches nothing.
    void libraryFilterAndEmptyTexts()
    {
        m_server->route("GET", "/api/mobile/playlists",
                        Reply::json(200, "{\"playlists\":[{\"id\":\"p1\",\"name\":\"Лаунж\","
                                         "\"is_own\":true}]}"));
        LibraryModel model;
        awaitSync(model.reloadTask());
        // The create row, the section, the playlist; the favourites row where asked for.
        QCOMPARE(model.entries()->count(), 3);
        model.setShowFavorites(true);
        QCOMPARE(model.entries()->count(), 4);
        QCOMPARE(model.entries()->get(1).value<LibraryEntry>().kind(), QStringLiteral("favorites"));
        model.setFilter(QStringLiteral("ЛАУ"));
        QCOMPARE(model.filter(), QStringLiteral("лау"));
        QCOMPARE(model.entries()->count(), 3);
        model.setFilter(QStringLiteral("zz"));
        QVERIFY(!model.hasMatches());
        QCOMPARE(model.emptyTitle(), QStringLiteral("Ничего не найдено"));
        QCOMPARE(model.emptySubtitle(), QStringLiteral("Попробуйте другой запрос"));
        model.setFilter({});
        QCOMPARE(model.entries()->count(), 4);

        m_server->route("GET", "/api/mobile/playlists", Reply::json(200, "{\"playlists\":[]}"));
        awaitSync(model.reloadTask());
        QVERIFY(!model.hasMatches());
        QCOMPARE(model.emptyTitle(), QStringLiteral("Плейлистов пока нет"));
        QVERIFY(model.emptySubtitle().isEmpty());
    }

    // A screen closed while its load is on the way is left alone when the load fails.
    void screenGoneBeforeItsLoadFails()
    {
        auto slow = Reply::json(404, "{}");
        slow.delay = 100ms;
        m_server->route("GET", "/api/mobile/playlists", slow);
        auto model = std::make_unique<LibraryModel>();
        auto loading = model->reloadTask();
        model.reset();
        awaitSync(std::move(loading));
        QCOMPARE(m_server->requestCount(), 1u);
    }

    // A playlist opened from the library that closes saying it was deleted reloads the list;
    // closing it with the back control does not, unless it was edited first (it then set its
    // result), however it goes away.
    void libraryReloadsWhenTheDetailSaysSo_data()
    {
        QTest::addColumn<QVariant>("edited"); // set through setResult before leaving
        QTest::addColumn<QVariant>("result");
        QTest::addColumn<bool>("closed"); // false: the page is only destroyed (stack popped)
        QTest::addColumn<int>("loads");
        QTest::newRow("deleted") << QVariant() << QVariant(true) << true << 2;
        QTest::newRow("back") << QVariant() << QVariant() << true << 1;
        QTest::newRow("edited, back") << QVariant(true) << QVariant() << true << 2;
        QTest::newRow("edited, popped") << QVariant(true) << QVariant() << false << 2;
        QTest::newRow("popped") << QVariant() << QVariant() << false << 1;
        QTest::newRow("closing names another") << QVariant(true) << QVariant(false) << true << 1;
    }

    void libraryReloadsWhenTheDetailSaysSo()
    {
        QFETCH(QVariant, edited);
        QFETCH(QVariant, result);
        QFETCH(bool, closed);
        QFETCH(int, loads);
        m_server->route("GET", "/api/mobile/playlists",
                        Reply::json(200, "{\"playlists\":[{\"id\":\"p1\",\"name\":\"A\","
                                         "\"is_own\":true}]}"));
        LibraryModel model;
        awaitSync(model.reloadTask());
        auto page = std::make_unique<QObject>();
        QVariantMap input;
        auto opened = withPage(page.get(), input, [&model] {
            return model.openEntryTask(2); // after the create row and the section title
        });
        QCOMPARE(input.value("playlist").value<Playlist>().id, QStringLiteral("p1"));
        if (edited.isValid())
            Navigation::instance().setResult(page.get(), edited);
        if (closed)
            Navigation::instance().close(page.get(), result);
        page.reset(); // what the view does with a closed page
        awaitSync(std::move(opened));
        QCOMPARE(requestsTo("GET", "/api/mobile/playlists").size(), std::size_t(loads));
    }
};

QTEST_GUILESS_MAIN(TestLibraryModel)
#include "tst_library_model.moc"
