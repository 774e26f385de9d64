/*
 * Writes playback states to a JSON file, reads them back, and checks what a player on a fake
 * engine does with them. Data starts in one sample state: it is encoded, saved or damaged, then
 * loaded or refused, and the restore tests compare the engine's position, volume and playing flag
 * with it. The fixture comes first in each test because it supplies the directory and the player.
 * Tests that restore write the file before asking for it, while the saving test attaches the
 * resume object before the queue is set.
 */
#include "player/playback_resume.h"
#include "player_fixture.h"

#include <QCoroTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace orvanta;
using namespace std::chrono_literals;

namespace {

// The values are tied to the tests below: the damaged rows replace the encoded text of index 1,
// position 25000, volume 0.8 and playing true, and the restore test expects a position worked out
// from 25 s. Change one here and those must follow.
ResumeState sample()
{
    ResumeState state;
    for (const auto *id : {"a", "b", "c"})
        state.queue << PlayerFixture::track(QString::fromLatin1(id), 200);
    // Only the middle track gets a genre, and it is looked for again as the album of the restored
    // queue item.
    state.queue[1].genre = QStringLiteral("Jazz");
    state.queue[2].coverUrl = QStringLiteral("http://127.0.0.1:1/covers/c.jpg");
    state.index = 1;
    state.position = 25'000ms;
    state.playing = true;
    state.shuffle = true;
    state.repeatOne = false;
    state.volume = 0.8;
    return state;
}

// Field by field: the catalogue records have no equality of their own (QML compares them as
// values once they do).
bool same(const ResumeState &a, const ResumeState &b)
{
    // Checked first, so that the loop may index both queues with one counter.
    if (a.queue.size() != b.queue.size())
        return false;
    for (qsizetype i = 0; i < a.queue.size(); ++i) {
        const auto &x = a.queue[i];
        const auto &y = b.queue[i];
        if (x.id != y.id || x.title != y.title || x.artist != y.artist || x.coverUrl != y.coverUrl
            || x.streamUrl != y.streamUrl || x.duration != y.duration || x.genre != y.genre)
            return false;
    }
    // The volume is compared exactly: the double has to survive the trip through text unchanged.
    return a.index == b.index && a.position == b.position && a.playing == b.playing
           && a.shuffle == b.shuffle && a.repeatOne == b.repeatOne && a.volume == b.volume;
}

QByteArray readAll(const QString &path)
{
    // A file that cannot be opened reads as empty, the same as a file with nothing in it.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestPlaybackResume : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stateRoundTripsWithoutStreamAddresses();
    void unreadableStatesAreIgnored_data();
    void unreadableStatesAreIgnored();
    void savesWhatPlaysAndForgetsAnEmptyQueue();
    void restoresAndPlaysFromALittleBefore();
    void restoresPausedWhenMusicIsNotWanted();
    void unreadableFileLeavesThePlayerAlone();
    void sessionDecidesTheStart_data();
    void sessionDecidesTheStart();
};

void TestPlaybackResume::stateRoundTripsWithoutStreamAddresses()
{
    PlayerFixture fixture;
    const auto path = fixture.dirs.appSupportDir() + QStringLiteral("/playback.json");
    const auto state = sample();
    QVERIFY(ResumeState::save(state, path));
    const auto text = readAll(path);
    // Records only: no address that carries the origin, no session.
    QVERIFY(!text.contains("stream"));
    QVERIFY(!text.contains("tok"));
    const auto loaded = ResumeState::load(path);
    QVERIFY(loaded);
    QVERIFY(same(*loaded, state)); // the stream addresses are rebuilt from the origin
    // The comparison above only shows that both sides agree; this pins the address itself to the
    // origin and the id.
    QCOMPARE(loaded->queue[0].streamUrl, Api::origin() + QStringLiteral("/api/mobile/stream/a"));
}

void TestPlaybackResume::unreadableStatesAreIgnored_data()
{
    QTest::addColumn<QByteArray>("text");
    // Each damaged row starts from a copy, since replace() works in place. The patterns match the
    // encoded text literally, without spaces; one that matched nothing would leave a valid state,
    // and the test would fail on its being accepted.
    const QByteArray good = sample().encode();
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("truncated") << good.left(good.size() / 2);
    // The length is given because the text holds zero bytes: without it the array would end after
    // 8 of the 10.
    QTest::newRow("garbage") << QByteArray("\x89PNG\r\n\x1a\n\0\0", 10);
    QTest::newRow("not an object") << QByteArray("[1,2,3]");
    QTest::newRow("older format") << QByteArray(good).replace("\"format\":1", "\"format\":0");
    // The comma goes too, so the text is still valid JSON and lacks only the key.
    QTest::newRow("no format") << QByteArray(good).replace("\"format\":1,", "");
    // Three tracks allow 0 to 2, so 3 is the first index out of range.
    QTest::newRow("index past the queue") << QByteArray(good).replace("\"index\":1", "\"index\":3");
    QTest::newRow("negative position")
        << QByteArray(good).replace("\"position_ms\":25000", "\"position_ms\":-1");
    QTest::newRow("volume above one") << QByteArray(good).replace("\"volume\":0.8", "\"volume\":7");
    QTest::newRow("playing as text")
        << QByteArray(good).replace("\"playing\":true", "\"playing\":\"yes\"");
    // Every other field is valid here and in the next row, so the refusal can only come from the
    // track.
    QTest::newRow("track without title")
        << QByteArray(R"({"format":1,"queue":[{"id":"a","artist":"x"}],"index":0,)"
                      R"("position_ms":0,"playing":false,"shuffle":false,"repeat_one":false,)"
                      R"("volume":1})");
    // The id becomes the last segment of the stream address, where two dots would mean the level
    // above.
    QTest::newRow("id that is no catalogue id")
        << QByteArray(R"({"format":1,"queue":[{"id":"..","title":"t","artist":"x"}],"index":0,)"
                      R"("position_ms":0,"playing":false,"shuffle":false,"repeat_one":false,)"
                      R"("volume":1})");
    QTest::newRow("empty queue") << QByteArray(
        R"({"format":1,"queue":[],"index":0,"position_ms":0,"playing":false,)"
        R"("shuffle":false,"repeat_one":false,"volume":1})");
    // A parser that calls itself for each bracket would go 100,000 calls deep; this has to end as
    // an ordinary refusal.
    QTest::newRow("nested very deep") << QByteArray(100'000, '[');
}

void TestPlaybackResume::unreadableStatesAreIgnored()
{
    QFETCH(QByteArray, text);
    PlayerFixture fixture;
    QString why;
    QVERIFY(!ResumeState::decode(text, &why));
    QVERIFY(!why.isEmpty());
    // Through the file too, as the start reads it.
    const auto path = fixture.dirs.appSupportDir() + QStringLiteral("/playback.json");
    // Opening a QFile creates the file but not its directory.
    QDir().mkpath(fixture.dirs.appSupportDir());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    // Closing flushes the buffered bytes, so the load below sees the whole text.
    file.close();
    QVERIFY(!ResumeState::load(path));
}

void TestPlaybackResume::savesWhatPlaysAndForgetsAnEmptyQueue()
{
    PlayerFixture fixture;
    const auto path = fixture.dirs.appSupportDir() + QStringLiteral("/playback.json");
    PlaybackResume resume(*fixture.player, path);
    fixture.setQueue({"a", "b", "c"}, 2);
    testing::awaitSync(fixture.player->setRepeatOne(true));
    testing::awaitSync(fixture.player->play());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 10'000);
    // The first file may have been written before play took effect, so the state is read again
    // until it says playing.
    QTRY_VERIFY_WITH_TIMEOUT(ResumeState::load(path) && ResumeState::load(path)->playing, 10'000);
    auto saved = ResumeState::load(path);
    QCOMPARE(saved->queue.size(), 3);
    QCOMPARE(saved->queue[2].id, QStringLiteral("c"));
    QCOMPARE(saved->index, 2);
    QVERIFY(saved->repeatOne);

    // While playing, the position is written again without any other change.
    fixture.primary->setPositionSilently(40'000ms);
    // Three intervals leave room for a save that ran just before the position moved.
    QTRY_VERIFY_WITH_TIMEOUT(ResumeState::load(path)->position == 40'000ms,
                             PlaybackResume::kSaveInterval.count() * 3);

    // A sign-out empties the queue: the next start has nothing of this account to pick up.
    testing::awaitSync(fixture.player->clear());
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(path), 10'000);
}

void TestPlaybackResume::restoresAndPlaysFromALittleBefore()
{
    PlayerFixture fixture;
    const auto path = fixture.dirs.appSupportDir() + QStringLiteral("/playback.json");
    QVERIFY(ResumeState::save(sample(), path));
    PlaybackResume resume(*fixture.player, path);
    QVERIFY(testing::awaitSync(resume.restore(true)));

    QCOMPARE(fixture.player->queue().size(), 3);
    QCOMPARE(fixture.player->queue()[1].trackId, QStringLiteral("b"));
    QCOMPARE(fixture.player->queue()[1].album, QStringLiteral("Jazz"));
    // The saved 25,000 ms less a step back of 3,000 ms.
    QCOMPARE(fixture.primary->position(), 22'000ms);
    QVERIFY(fixture.primary->playing());
    QVERIFY(fixture.player->shuffleEnabled());
    // Faded in from silence to the saved volume, never above it.
    const auto &volumes = fixture.primary->volumes;
    // Volumes set before the fade are skipped: the check runs from the first zero on.
    const auto start = volumes.indexOf(0.0);
    QVERIFY(start >= 0);
    // A jump straight to the saved volume would leave only a few entries after the zero.
    QVERIFY(volumes.size() - start > 10);
    for (qsizetype i = start + 1; i < volumes.size(); ++i)
        QVERIFY(volumes[i] >= volumes[i - 1] && volumes[i] <= 0.8 + 1e-9);
    QCOMPARE(fixture.player->volume(), 0.8);
    // What was saved after the start is the person's volume, not a step of the fade.
    QCOMPARE(ResumeState::load(path)->volume, 0.8);
}

void TestPlaybackResume::restoresPausedWhenMusicIsNotWanted()
{
    PlayerFixture fixture;
    const auto path = fixture.dirs.appSupportDir() + QStringLiteral("/playback.json");
    auto state = sample();
    state.position = 2'000ms; // near the start: never before it
    QVERIFY(ResumeState::save(state, path));
    PlaybackResume resume(*fixture.player, path);
    QVERIFY(testing::awaitSync(resume.restore(false)));
    QCOMPARE(fixture.player->queue().size(), 3);
    // 2,000 ms less the 3,000 ms step back would be -1,000 ms, so the position is held at zero.
    QCOMPARE(fixture.primary->position(), 0ms);
    QVERIFY(!fixture.primary->playing());
    QCOMPARE(fixture.player->volume(), 0.8);
}

void TestPlaybackResume::unreadableFileLeavesThePlayerAlone()
{
    PlayerFixture fixture;
    const auto path = fixture.dirs.appSupportDir() + QStringLiteral("/playback.json");
    QDir().mkpath(fixture.dirs.appSupportDir());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Forty bytes end in the middle of the object, so decoding fails before there is a queue to
    // set.
    file.write(sample().encode().left(40));
    file.close();
    PlaybackResume resume(*fixture.player, path);
    // Music is asked for here, so the silence checked below comes from the failed load.
    QVERIFY(!testing::awaitSync(resume.restore(true)));
    QVERIFY(fixture.player->queue().isEmpty());
    QVERIFY(!fixture.primary->playing());
}

void TestPlaybackResume::sessionDecidesTheStart_data()
{
    QTest::addColumn<QString>("answer"); // what the service says of the session
    QTest::addColumn<int>("afterMs");    // and when
    QTest::addColumn<bool>("restored");  // the queue came back
    QTest::addColumn<bool>("playsAtEnd");
    QTest::newRow("valid") << "valid" << 10 << true << true;
    QTest::newRow("ended") << "ended" << 10 << false << false;
    // A check that throws says nothing about the session, so it counts as not ended and the music
    // goes on.
    QTest::newRow("unreachable") << "error" << 10 << true << true;
    QTest::newRow("no answer for long") << "valid" << 5000 << true << true;
    // The queue comes back before the answer does, and the late answer then empties it: seen once,
    // yet silent at the end.
    QTest::newRow("ended, said late") << "ended" << 5000 << true << false;
}

void TestPlaybackResume::sessionDecidesTheStart()
{
    QFETCH(QString, answer);
    QFETCH(int, afterMs);
    QFETCH(bool, restored);
    QFETCH(bool, playsAtEnd);
    PlayerFixture fixture;
    const auto path = fixture.dirs.appSupportDir() + QStringLiteral("/playback.json");
    QVERIFY(ResumeState::save(sample(), path));
    PlaybackResume resume(*fixture.player, path);
    // Latched, because a queue emptied by a late answer would leave no trace in the final state.
    bool queueSeen = false;
    connect(fixture.player.get(), &OrvantaPlayer::queueChanged, this,
            [&] { queueSeen = queueSeen || !fixture.player->queue().isEmpty(); });
    // A coroutine lambda keeps its captures in the lambda object, not in the coroutine frame, so
    // the object that is called must last until the coroutine ends.
    auto check = [answer, afterMs]() -> QCoro::Task<bool> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(afterMs));
        if (answer == QLatin1String("error"))
            throw std::runtime_error("connection refused");
        // True means the session has ended; "valid" gives false.
        co_return answer == QLatin1String("ended");
    };
    // The checks follow with no further wait, so the task has to finish only after an answer 5 s
    // late has been acted on.
    testing::awaitSync(resume.resumeAtStart(true, check));
    QCOMPARE(queueSeen, restored);
    QCOMPARE(fixture.primary->playing(), playsAtEnd);
    QCOMPARE(fixture.player->queue().isEmpty(), !playsAtEnd);
}

QTEST_GUILESS_MAIN(TestPlaybackResume)
#include "tst_playback_resume.moc"
