// A playlist's screen: reordering, removing, renaming and deleting, what it plays and the
// tracks added through the edit screen.
#include "collection_test.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvanta;
using namespace orvanta::testing::collection;
using namespace std::chrono_literals;
using testing::awaitSync;
using testing::Reply;

// A typical case loads the model through loadedDetail, sets the next answers of m_server, runs one
// edit to its end with awaitSync, and then compares the recorded requests, the rows of tracks()
// and the signals seen by a spy. The routes must be in place before the edit starts, because an
// accepted edit is followed by a reload of the playlist.
class TestPlaylistDetailModel : public CollectionTest
{
    Q_OBJECT

private Q_SLOTS:
    // QTest runs init and cleanup around each data row as well as each plain test, so routes,
    // recorded requests and dialog answers set for one row do not have to suit the next.
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // The whole new order is sent; the shown rows move at once and stay when it is accepted.
    void reorderSendsTheNewOrder_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QStringList>("sent");
        // `to` is the index the track has after the move: taking "a" out of row 0 leaves b, c, and
        // putting it at index 2 gives b, c, a.
        QTest::newRow("first to end") << 0 << 2 << QStringList{"b", "c", "a"};
        QTest::newRow("last to start") << 2 << 0 << QStringList{"c", "a", "b"};
        // An empty list stands for "no request expected", since a move onto the same row changes
        // nothing.
        QTest::newRow("in place") << 1 << 1 << QStringList{};
    }

    void reorderSendsTheNewOrder()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QStringList, sent);
        auto model = loadedDetail({"a", "b", "c"});
        // The spy is attached after the first load, so only row moves caused by the edit and its
        // reload are counted.
        QSignalSpy moved(model->tracks(), &QAbstractItemModel::rowsMoved);
        m_server->route("PATCH", "/api/mobile/playlists/p1/tracks", Reply::json(200, "{}"));
        std::vector<std::string> after;
        for (const auto &id : sent)
            after.push_back(id.toStdString());
        // The reload has to answer with the new order. With the old order still served, it would
        // move the rows back, and both the order and the move count below would be wrong.
        if (!after.empty())
            m_server->route("GET", "/api/mobile/playlists/p1", Reply::json(200, detailBody(after)));
        awaitSync(model->moveTrackTask(from, to));

        const auto patches = requestsTo("PATCH", "/api/mobile/playlists/p1/tracks");
        if (sent.isEmpty()) {
            QCOMPARE(patches.size(), std::size_t(0));
            // Nothing was sent, so there is no body to read; patches[0] below would be out of
            // range.
            return;
        }
        QCOMPARE(patches.size(), std::size_t(1));
        // The body holds the complete list of ids, not the pair of indexes: moving 0 to 2 sends b,
        // c, a.
        QCOMPARE(sentIds(patches[0]), sent);
        QCOMPARE(idsIn(model->tracks()), sent);
        QCOMPARE(moved.count(), 1); // one row moved; the reload after it changes nothing
    }

    // A refused edit puts the rows back as last loaded and says so.
    void refusedEditsRestoreTheRows_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("notice");
        QTest::newRow("reorder") << "reorder"
                                 << "Не удалось изменить порядок";
        QTest::newRow("remove") << "remove"
                                << "Не удалось удалить трек";
    }

    // The edit changes the rows before the service answers, so a refusal has to undo it. Both
    // edits start from a, b, c and must end there, with a single notice whose text depends on the
    // edit.
    void refusedEditsRestoreTheRows()
    {
        QFETCH(QString, edit);
        QFETCH(QString, notice);
        auto model = loadedDetail({"a", "b", "c"});
        // Only one of these two routes is used per row: reordering goes to PATCH, removing to
        // DELETE. The different statuses show that a server error and a forbidden edit both lead
        // to the same recovery.
        m_server->route("PATCH", "/api/mobile/playlists/p1/tracks", Reply::json(500, "{}"));
        m_server->route("DELETE", "/api/mobile/playlists/p1/tracks", Reply::json(403, "{}"));
        QSignalSpy notices(&RootBridge::instance(), &RootBridge::noticeRequested);
        if (edit == "reorder")
            awaitSync(model->moveTrackTask(0, 2));
        else
            awaitSync(model->removeTrackTask(1));
        // The parentheses around the list are needed: QCOMPARE is a macro, and the commas inside
        // the braces would otherwise split it into extra arguments.
        QCOMPARE(idsIn(model->tracks()), (QStringList{"a", "b", "c"}));
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices[0][0].toString(), notice);
        QCOMPARE(notices[0][1].toInt(), 4000);
    }

    void removeSendsTheRowsTrack()
    {
        auto model = loadedDetail({"a", "b", "c"});
        m_server->route("DELETE", "/api/mobile/playlists/p1/tracks", Reply::json(200, "{}"));
        // The reload after the removal must no longer hold "b", or the row would come back.
        m_server->route("GET", "/api/mobile/playlists/p1",
                        Reply::json(200, detailBody({"a", "c"})));
        QSignalSpy removed(model->tracks(), &QAbstractItemModel::rowsRemoved);
        awaitSync(model->removeTrackTask(1));
        const auto deletes = requestsTo("DELETE", "/api/mobile/playlists/p1/tracks");
        QCOMPARE(deletes.size(), std::size_t(1));
        // The request names the track, not its position: row 1 of a, b, c is sent as "b".
        QCOMPARE(Json::parse(deletes[0].body).at("track_id").get<std::string>(), "b");
        QCOMPARE(idsIn(model->tracks()), (QStringList{"a", "c"}));
        // Exactly one removal signal means the row was taken out on its own and the reload found
        // nothing further to remove.
        QCOMPARE(removed.count(), 1);
    }

    // An edit the service takes marks the screen edited (its opener reloads the playlists when
    // it is left); a refused one does not.
    void acceptedEditsMarkTheScreen_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("edited");
        // Three edits with two outcomes each give six rows, named for example "reorder accepted"
        // and "rename refused".
        for (const char *edit : {"reorder", "remove", "rename"}) {
            QTest::addRow("%s accepted", edit) << edit << 200 << true;
            QTest::addRow("%s refused", edit) << edit << 500 << false;
        }
    }

    void acceptedEditsMarkTheScreen()
    {
        QFETCH(QString, edit);
        QFETCH(int, status);
        QFETCH(bool, edited);
        auto model = loadedDetail({"a", "b"});
        // All three edit routes get the row's status, so the test need not know here which one the
        // edit will use.
        m_server->route("PATCH", "/api/mobile/playlists/p1/tracks", Reply::json(status, "{}"));
        m_server->route("DELETE", "/api/mobile/playlists/p1/tracks", Reply::json(status, "{}"));
        m_server->route("PATCH", "/api/mobile/playlists/p1", Reply::json(status, "{}"));
        QSignalSpy changes(model.get(), &PlaylistDetailModel::editedChanged);
        if (edit == "reorder")
            awaitSync(model->moveTrackTask(0, 1));
        else if (edit == "remove")
            awaitSync(model->removeTrackTask(0));
        else
            awaitSync(model->renameTask(QStringLiteral("Новое")));
        QCOMPARE(model->edited(), edited);
        // A refused edit emits nothing at all, so setting the flag early and clearing it again on
        // failure would fail here, even though edited() would end up false.
        QCOMPARE(changes.count(), edited ? 1 : 0);
    }

    // A catalogue playlist cannot be edited, whatever asks.
    void cataloguePlaylistIsReadOnly()
    {
        m_server->route("GET", "/api/mobile/playlists/c1",
                        Reply::json(200, detailBody({"a", "b"})));
        PlaylistDetailModel model;
        model.setPlaylist(QVariant::fromValue(playlist("c1", "Curated")));
        awaitSync(model.reloadTask());
        // The count is taken after the load, so its GET is part of the baseline and any request
        // from the four edits below would raise it.
        const auto before = m_server->requestCount();
        awaitSync(model.moveTrackTask(0, 1));
        awaitSync(model.removeTrackTask(0));
        awaitSync(model.renameTask(QStringLiteral("X")));
        awaitSync(model.deletePlaylistTask());
        QCOMPARE(m_server->requestCount(), before);
        // Deleting stops before the question is asked, not merely before the request is sent.
        QCOMPARE(m_dialogs.titles.size(), 0);
    }

    void rename_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("sentName"); // empty: nothing sent
        QTest::addColumn<QString>("name");     // shown afterwards
        QTest::addColumn<int>("notices");
        // The name is trimmed before it is sent, so the spaces around the word never reach the
        // service.
        QTest::newRow("accepted") << "  Новое  " << 200 << "Новое"
                                  << "Новое" << 0;
        // Trimming leaves nothing, which counts as no edit: no request, no notice, and the old
        // name "Mine" stays.
        QTest::newRow("only spaces") << "   " << 200 << ""
                                     << "Mine" << 0;
        // The request goes out and fails, so the shown name is "Mine" again and one notice
        // appears.
        QTest::newRow("refused") << "Новое" << 500 << "Новое"
                                 << "Mine" << 1;
    }

    void rename()
    {
        QFETCH(QString, typed);
        QFETCH(int, status);
        QFETCH(QString, sentName);
        QFETCH(QString, name);
        QFETCH(int, notices);
        auto model = loadedDetail({"a"});
        m_server->route("PATCH", "/api/mobile/playlists/p1", Reply::json(status, "{}"));
        // This route is present in the refused row too and would answer with the new name. Seeing
        // "Mine" there shows that the old name was restored without asking the server.
        m_server->route("GET", "/api/mobile/playlists/p1",
                        Reply::json(200, detailBody({"a"}, "Новое")));
        QSignalSpy noticeSpy(&RootBridge::instance(), &RootBridge::noticeRequested);
        awaitSync(model->renameTask(typed));
        const auto patches = requestsTo("PATCH", "/api/mobile/playlists/p1");
        QCOMPARE(patches.size(), std::size_t(sentName.isEmpty() ? 0 : 1));
        if (!sentName.isEmpty())
            QCOMPARE(QString::fromStdString(Json::parse(patches[0].body).at("name")), sentName);
        QCOMPARE(model->name(), name);
        QCOMPARE(noticeSpy.count(), notices);
    }

    void deletePlaylist_data()
    {
        // The enum travels through the table as an int and is cast back when the dialog's answer
        // is queued.
        QTest::addColumn<int>("answer"); // RootBridge::Answer
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<int>("notices");
        QTest::newRow("confirmed") << int(RootBridge::Answer::Yes) << 200 << true << true << 0;
        QTest::newRow("cancelled") << int(RootBridge::Answer::No) << 200 << false << false << 0;
        // Closing the dialog without choosing has the same effect as "No": nothing is sent and the
        // screen stays.
        QTest::newRow("dismissed")
            << int(RootBridge::Answer::Dismissed) << 200 << false << false << 0;
        QTest::newRow("refused") << int(RootBridge::Answer::Yes) << 500 << true << false << 1;
    }

    void deletePlaylist()
    {
        QFETCH(int, answer);
        QFETCH(int, status);
        QFETCH(bool, sent);
        QFETCH(bool, closed);
        QFETCH(int, notices);
        auto model = loadedDetail({"a"});
        m_server->route("DELETE", "/api/mobile/playlists/p1", Reply::json(status, "{}"));
        // The answer must be queued before the task starts, because the task asks its question
        // while awaitSync is running it.
        m_dialogs.answers = {RootBridge::Answer(answer)};
        QSignalSpy closes(model.get(), &PlaylistDetailModel::closeRequested);
        QSignalSpy noticeSpy(&RootBridge::instance(), &RootBridge::noticeRequested);
        awaitSync(model->deletePlaylistTask());
        // The question is asked once in every row, including the refused one, so a failed deletion
        // does not ask again.
        QCOMPARE(m_dialogs.titles.size(), 1);
        // The bool becomes the expected number of requests: false is 0 and true is 1.
        QCOMPARE(requestsTo("DELETE", "/api/mobile/playlists/p1").size(), std::size_t(sent));
        QCOMPARE(closes.count(), closed ? 1 : 0);
        // The close request carries a result for whoever opened the screen, and a deletion reports
        // true. The argument is read only when a signal was recorded, as the list is empty
        // otherwise.
        if (closed)
            QCOMPARE(closes[0][0].value<QVariant>(), QVariant(true));
        QCOMPARE(noticeSpy.count(), notices);
    }

    // Playing queues the loaded tracks from the row; an empty playlist starts nothing. The row of
    // the track the player is on follows the player.
    void playAndTheCurrentRow()
    {
        auto model = loadedDetail({"a", "b", "c"});
        awaitSync(model->playTask(1));
        // The whole playlist is queued even though playback starts at row 1, which the engine sees
        // as three tracks with start index 1. Track "a" therefore stays reachable as the previous
        // one.
        QCOMPARE(m_fixture->player->queue().size(), 3);
        QVERIFY(m_fixture->engine->calls.contains("load 3 @1"));
        // The current track reaches the model through the player's own signals, so the check keeps
        // the event loop running until it arrives.
        QTRY_COMPARE(model->currentTrackId(), QStringLiteral("b"));
        m_fixture->player->next();
        QTRY_COMPARE(model->currentTrackId(), QStringLiteral("c"));

        auto empty = loadedDetail({});
        // The first half already recorded a load; without clearing it the last check would fail on
        // that old entry.
        m_fixture->engine->calls.clear();
        awaitSync(empty->playTask(0));
        // Joining the calls into one text finds "load" with any count or index, not just one exact
        // entry.
        QVERIFY(!m_fixture->engine->calls.join(',').contains("load"));
    }

    // The add form is opened with the loaded ids as present, and a yes reloads.
    void addTracksOpensTheFormAndReloads()
    {
        auto model = loadedDetail({"a", "b"});
        // A bare QObject takes the place of the opened form. withPage fills `input` with what the
        // form was given and hands back the task, which then waits for the page to close.
        auto page = std::make_unique<QObject>();
        QVariantMap input;
        // Track "n" exists only in this answer, so seeing it in the rows proves that a reload
        // happened after the form closed.
        m_server->route("GET", "/api/mobile/playlists/p1",
                        Reply::json(200, detailBody({"a", "b", "n"})));
        auto adding = withPage(page.get(), input, [&model] { return model->addTracksTask(); });
        QCOMPARE(input.value("playlistId").toString(), QStringLiteral("p1"));
        QCOMPARE(input.value("existingIds").toStringList(), (QStringList{"a", "b"}));
        // Closing with true delivers the result to the waiting task. The page is then destroyed
        // before the task is awaited, so the reload cannot depend on the form still existing.
        Navigation::instance().close(page.get(), QVariant(true));
        page.reset();
        awaitSync(std::move(adding));
        QCOMPARE(idsIn(model->tracks()), (QStringList{"a", "b", "n"}));
        QVERIFY(model->edited());
    }
};

// The test needs only the core event loop and no display. The moc output is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestPlaylistDetailModel)
#include "tst_playlist_detail_model.moc"
