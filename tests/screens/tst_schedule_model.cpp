// The schedule screen's model on a schedule file in a temporary folder and a clock set by hand:
// the switch, the line of what plays, the week's blocks, the slot and exception forms, and
// the file changed or broken from outside.
#include "manual_wall_clock.h"
#include "offline/offline_library.h"
#include "schedule/schedule_file.h"
#include "screen_fixture.h"
#include "screens/schedule_model.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace orvanta;
using orvanta::testing::ManualWallClock;

namespace {

// Ids are plain Latin-1 text; names come as QString because they hold Cyrillic.
Playlist playlist(const char *id, const QString &name)
{
    Playlist p;
    p.id = QString::fromLatin1(id);
    p.name = name;
    return p;
}

// The names the service would give. The id "gone" is deliberately absent, for the case of an
// unknown playlist.
QCoro::Task<QList<Playlist>> accountPlaylists()
{
    co_return QList<Playlist>{playlist("morning", QStringLiteral("Утро")),
                              playlist("lunch", QStringLiteral("Обед")),
                              playlist("night", QStringLiteral("Ночь"))};
}

QCoro::Task<QList<Playlist>> unreachableService()
{
    // The co_return below is never reached, but it makes this function a coroutine: the exception
    // is then delivered to whoever awaits the task instead of being thrown at the call.
    throw std::runtime_error("no connection");
    co_return {};
}

// 2026-12-14 is a Monday.
QDateTime at(int day, const char *time, const QTimeZone &zone = QTimeZone::utc())
{
    // Day 0 is Monday, so at(5, ...) is Saturday the 19th. The time must include milliseconds, or
    // the format does not match and the time is invalid.
    return QDateTime(QDate(2026, 12, 14).addDays(day),
                     QTime::fromString(QString::fromLatin1(time), QStringLiteral("HH:mm:ss.zzz")),
                     zone);
}

// "day start-end title[ !]" per block, "!" marking a playlist not downloaded.
QStringList blocksOf(const RecordListModel &model)
{
    QStringList out;
    for (const auto &block : model.records<ScheduleBlock>()) {
        // Days count from Monday as 0, and start and end are minutes since midnight: "0 480-720"
        // is Monday 08:00 to 12:00.
        out.append(QStringLiteral("%1 %2-%3 %4%5")
                       .arg(block.day)
                       .arg(block.start)
                       .arg(block.end)
                       .arg(block.title, block.notDownloaded ? QStringLiteral(" !") : QString()));
    }
    return out;
}

// One slot on five days, so it shows as five blocks, and its day mask is 0x1f.
const QByteArray kWeekdayMornings = R"({"enabled": true, "between": "continue", "slots": [
    {"days": ["mon","tue","wed","thu","fri"], "start": "08:00", "end": "12:00",
     "playlist": "morning", "volume": 80}]})";

} // namespace

// A test that needs a starting schedule calls writeFile() before makeModel(); without a file the
// model starts switched off. Later calls to writeFile() play the part of another program. Results
// are checked both on the model and through onDisk(), which reads the file on its own.
class TestScheduleModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<testing::ScreenFixture> m_fixture;
    std::unique_ptr<QTemporaryDir> m_dir;
    // The model is built on this file and the clock below, so both must outlive it; cleanup()
    // releases them in that order.
    std::unique_ptr<schedule::ScheduleFile> m_file;
    std::unique_ptr<ManualWallClock> m_clock;
    std::unique_ptr<ScheduleModel> m_model;
    std::unique_ptr<QAbstractItemModelTester> m_blocksTester;
    std::unique_ptr<QAbstractItemModelTester> m_exceptionsTester;

    QString path() const { return m_dir->filePath(QStringLiteral("schedule.json")); }

    // Replaces the file whole, as a deployment tool does.
    void writeFile(const QByteArray &text) const
    {
        // QSaveFile writes to a temporary file and renames it on commit, so a reader of the path
        // meets either the old text or the new, not half of one.
        QSaveFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        QVERIFY(file.commit());
    }

    schedule::Schedule onDisk() const
    {
        // Reads the file afresh instead of asking m_file or the model, so it shows what was really
        // written. A missing or invalid file gives a default schedule, which a test sees as wrong
        // contents.
        QFile file(path());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const auto read = schedule::fromJson(file.readAll());
        return read.schedule.value_or(schedule::Schedule{});
    }

    // The model over the file as it is now, at `now`.
    void makeModel(const QDateTime &now, const QTimeZone &zone = QTimeZone::utc(),
                   ScheduleModel::PlaylistSource source = &accountPlaylists)
    {
        // Meant to be called once per test: a second call would destroy the file object that the
        // earlier model was built on.
        m_file = std::make_unique<schedule::ScheduleFile>(path());
        m_clock = std::make_unique<ManualWallClock>(now, zone);
        m_model = std::make_unique<ScheduleModel>(*m_file, *m_clock, std::move(source));
        // The testers are attached before the playlists are loaded, so they also check the row
        // changes that the arriving names cause.
        m_blocksTester = std::make_unique<QAbstractItemModelTester>(
            m_model->blocks(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        m_exceptionsTester = std::make_unique<QAbstractItemModelTester>(
            m_model->exceptions(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Without this wait the first comparisons could still see blocks whose playlist names are
        // unknown. A source that throws does not fail here; the model reports it through
        // playlistsFailed().
        testing::awaitSync(m_model->reloadPlaylistsTask());
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<testing::ScreenFixture>();
        // The library is opened after the fixture is in place, and cleanup() clears it before the
        // fixture goes.
        testing::awaitSync(OfflineLibrary::init());
        m_dir = std::make_unique<QTemporaryDir>();
    }
    void cleanup()
    {
        // The testers watch models that belong to m_model, so they go before it.
        m_blocksTester.reset();
        m_exceptionsTester.reset();
        m_model.reset();
        m_clock.reset();
        m_file.reset();
        m_dir.reset();
        // The library is shared by all tests here; a playlist left in it would lose the "!" mark
        // that later tests expect.
        testing::awaitSync(OfflineLibrary::clearAll());
        m_fixture.reset();
    }

    // The switch is kept in the file, and reads back from it.
    void switchIsWrittenToTheFile()
    {
        // No file has been written yet, so this also covers a first start.
        makeModel(at(0, "09:00:00.000"));
        QVERIFY(!m_model->enabled());
        QSignalSpy changed(m_model.get(), &ScheduleModel::scheduleChanged);
        m_model->setEnabled(true);
        // Read back with no waiting: the file is already written when setEnabled() returns.
        QVERIFY(onDisk().enabled);
        QVERIFY(m_model->enabled());
        // At least one, not exactly one, so the test does not fix how many times a single write is
        // announced.
        QVERIFY(changed.count() >= 1);
        m_model->setEnabled(false);
        QVERIFY(!onDisk().enabled);
        QVERIFY(!m_model->enabled());
    }

    // What plays now, or next, in the clock's own zone.
    void nowLineSaysWhatPlays_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("line");
        // Two slots far apart, the second silent and running into the next day.
        const QByteArray nights = R"({"enabled": true, "slots": [
            {"days": ["mon"], "start": "08:00", "end": "12:00", "playlist": "morning"},
            {"days": ["sat"], "start": "22:00", "end": "02:00", "off": true}]})";
        QTest::newRow("in a slot") << kWeekdayMornings << at(0, "09:30:00.000") << "UTC"
                                   << "Сейчас: Утро до 12:00";
        QTest::newRow("before it") << kWeekdayMornings << at(0, "07:00:00.000") << "UTC"
                                   << "Дальше: Утро в 08:00";
        // Monday 13:00 to Tuesday 08:00 is 19 hours, under a day, so no weekday is named.
        QTest::newRow("after it, the next day's")
            << kWeekdayMornings << at(0, "13:00:00.000") << "UTC"
            << "Дальше: Утро в 08:00";
        // Saturday 23:00 lies in the slot that began at 22:00; the end shown belongs to Sunday.
        QTest::newRow("a silent slot past midnight") << nights << at(5, "23:00:00.000") << "UTC"
                                                     << "Тишина до 02:00";
        // From Monday 13:00 to Saturday 22:00 is over five days, so the time alone would mislead
        // and "сб" is added.
        QTest::newRow("more than a day ahead names the day")
            << nights << at(0, "13:00:00.000") << "UTC"
            << "Дальше: Тишина в сб 22:00";
        // Berlin is an hour ahead of UTC in December: 07:30 UTC is 08:30 there, inside the slot.
        // Read as UTC it would still be before the start.
        QTest::newRow("local time of the zone")
            << kWeekdayMornings << at(0, "07:30:00.000") << "Europe/Berlin"
            << "Сейчас: Утро до 12:00";
        // replace() edits in place, so it works on a copy. "true" occurs once in the text, as the
        // value of "enabled".
        QTest::newRow("switched off") << QByteArray(kWeekdayMornings).replace("true", "false")
                                      << at(0, "09:30:00.000") << "UTC"
                                      << "";
        QTest::newRow("nothing ahead")
            << QByteArray(R"({"enabled": true, "slots": []})") << at(0, "09:30:00.000") << "UTC"
            << "";
    }
    void nowLineSaysWhatPlays()
    {
        QFETCH(QByteArray, file);
        QFETCH(QDateTime, now);
        QFETCH(QString, zone);
        QFETCH(QString, line);
        writeFile(file);
        // `now` stays in UTC; the zone goes to the clock separately, and the slots are read in
        // that zone.
        makeModel(now, QTimeZone(zone.toLatin1()));
        // A file that failed to parse could also give an empty line, and the last two rows would
        // then pass for the wrong reason.
        QVERIFY(m_file->error().isEmpty());
        QCOMPARE(m_model->nowLine(), line);
    }

    // The line changes at the boundary by itself, and at once when the clock is set.
    void nowLineFollowsTheClock()
    {
        writeFile(kWeekdayMornings);
        // 300 ms before the slot ends, so the model's own wake-up comes soon. The manual clock
        // does not run by itself, hence setNow() below moves it to noon.
        makeModel(at(0, "11:59:59.700"));
        QCOMPARE(m_model->nowLine(), QStringLiteral("Сейчас: Утро до 12:00"));
        QSignalSpy lines(m_model.get(), &ScheduleModel::nowLineChanged);
        m_clock->setNow(at(0, "12:00:00.000")); // time passes; no one is told
        // The limit is generous for slow machines; the wait ends as soon as the line matches.
        QTRY_COMPARE_WITH_TIMEOUT(m_model->nowLine(), QStringLiteral("Дальше: Утро в 08:00"),
                                  20000);
        // One boundary gives one signal, however often the model looked at the clock.
        QCOMPARE(lines.count(), 1);
        // Unlike setNow(), this announces the change, so the line is compared at once. Tuesday
        // 10:00 is inside that day's slot.
        m_clock->jumpTo(at(1, "10:00:00.000"));
        QCOMPARE(m_model->nowLine(), QStringLiteral("Сейчас: Утро до 12:00"));
    }

    // Each slot is a block on each of its days; past midnight, a second block the next day
    // (Sunday's continues on Monday).
    void blocksOfTheWeek_data()
    {
        QTest::addColumn<QByteArray>("slots");
        QTest::addColumn<QStringList>("blocks");
        // 08:00 is 8 * 60 = 480 and 12:00 is 720. The "!" is there because nothing has been
        // downloaded.
        QTest::newRow("weekdays") << QByteArray(
            R"([{"days": ["mon","fri"], "start": "08:00", "end": "12:00",
                               "playlist": "morning"}])")
                                  << QStringList{"0 480-720 Утро !", "4 480-720 Утро !"};
        // Saturday gives 1320-1440 on day 5 and 0-120 on day 6; Sunday gives 1320-1440 on day 6
        // and wraps to 0-120 on day 0.
        QTest::newRow("past midnight")
            << QByteArray(R"([{"days": ["sat","sun"], "start": "22:00", "end": "02:00",
                               "off": true}])")
            << QStringList{"0 0-120 Тишина", "5 1320-1440 Тишина", "6 0-120 Тишина",
                           "6 1320-1440 Тишина"};
        // An end of 00:00 means minute 1440 of the same day, so no empty block 0-0 appears on
        // Wednesday.
        QTest::newRow("up to midnight is one block")
            << QByteArray(R"([{"days": ["tue"], "start": "20:00", "end": "00:00",
                               "playlist": "night"}])")
            << QStringList{"1 1200-1440 Ночь !"};
        QTest::newRow("an unknown playlist")
            << QByteArray(R"([{"days": ["wed"], "start": "10:00", "end": "11:00",
                               "playlist": "gone"}])")
            << QStringList{"2 600-660 Неизвестный плейлист !"};
    }
    void blocksOfTheWeek()
    {
        QFETCH(QByteArray, slots);
        QFETCH(QStringList, blocks);
        writeFile(R"({"enabled": true, "slots": )" + slots + "}");
        makeModel(at(0, "09:00:00.000"));
        QVERIFY2(m_file->error().isEmpty(), qPrintable(m_file->error()));
        QStringList shown = blocksOf(*m_model->blocks());
        // Both lists are sorted as text, so the table does not have to follow the model's order.
        std::sort(shown.begin(), shown.end());
        std::sort(blocks.begin(), blocks.end());
        QCOMPARE(shown, blocks);
        // The day columns hold the same blocks, by day and in order of their start.
        QStringList columns;
        for (int day = 0; day < 7; ++day)
            columns += blocksOf(*m_model->blocksOn(day));
        // Here the order does count: joining days 0 to 6 must give exactly the unsorted list of
        // the whole week.
        QCOMPARE(columns, blocksOf(*m_model->blocks()));
    }

    // A saved playlist loses the mark; the names come from the saved playlists when the
    // service cannot be reached.
    void downloadedPlaylistsAndNamesWithoutTheService()
    {
        writeFile(kWeekdayMornings);
        makeModel(at(0, "09:00:00.000"), QTimeZone::utc(), &unreachableService);
        QVERIFY(m_model->playlistsFailed());
        // With neither the service nor a saved copy to name it, the playlist is shown as unknown.
        QCOMPARE(blocksOf(*m_model->blocksOn(0)), QStringList{"0 480-720 Неизвестный плейлист !"});
        testing::awaitSync(OfflineLibrary::rememberPlaylist(
            QStringLiteral("morning"), QStringLiteral("Утро (скачано)"), std::nullopt, {}));
        // Nothing was reloaded by hand: saving the playlist is enough for the model to take its
        // name and drop the mark.
        QCOMPARE(blocksOf(*m_model->blocksOn(0)), QStringList{"0 480-720 Утро (скачано)"});
        // The playlists on offer are then just the saved one.
        QCOMPARE(m_model->playlists()->count(), 1);
    }

    // The form writes a new slot, refuses one that hits another (naming it) and removes one.
    void slotFormSavesRefusesAndRemoves()
    {
        writeFile(kWeekdayMornings);
        makeModel(at(0, "09:00:00.000"));
        // One editor object serves every slot: addSlot() and editSlot() refill it, so this pointer
        // stays good for the whole test.
        ScheduleSlotEditor *form = m_model->slotEditor();
        m_model->addSlot();
        QVERIFY(!form->existing());
        form->toggleDay(4); // Friday
        form->setStart(QStringLiteral("11:00"));
        form->setEnd(QStringLiteral("14:00"));
        form->setPlaylist(QStringLiteral("lunch"));
        // Friday 11:00 to 14:00 shares the hour before noon with the weekday slot.
        QVERIFY(!form->save());
        QCOMPARE(form->message(),
                 QStringLiteral("Время пересекается с другим: Пн–Пт 08:00–12:00, Утро"));
        // A refused save leaves the file as it was.
        QCOMPARE(onDisk().slots.size(), 1);

        // Slots may touch: one that starts at 12:00 does not hit one that ends at 12:00. The form
        // kept its other values after the refusal, so only the start is corrected.
        form->setStart(QStringLiteral("12:00"));
        form->setVolume(60);
        QVERIFY(form->save());
        QVERIFY(form->message().isEmpty());
        const auto written = onDisk().slots;
        QCOMPARE(written.size(), 2);
        // Bit 0 is Monday, so Friday alone is bit 4.
        QCOMPARE(written.at(1).days, quint8(1 << 4));
        QCOMPARE(written.at(1).start, QTime(12, 0));
        QCOMPARE(written.at(1).end, QTime(14, 0));
        QCOMPARE(written.at(1).playlist, QStringLiteral("lunch"));
        QCOMPARE(written.at(1).volume, 60);
        QVERIFY(blocksOf(*m_model->blocksOn(4)).contains(QStringLiteral("4 720-840 Обед !")));

        // The week's first slot, edited to silence, then removed.
        m_model->editSlot(0);
        QVERIFY(form->existing());
        QCOMPARE(form->start(), QStringLiteral("08:00"));
        // Bits 0 to 4, Monday to Friday: the form edits the slot on all its days at once, not a
        // single block.
        QCOMPARE(form->days(), 0x1f);
        form->setOff(true);
        QVERIFY(form->save());
        QVERIFY(onDisk().slots.at(0).off);
        m_model->editSlot(0);
        QVERIFY(form->remove());
        QCOMPARE(onDisk().slots.size(), 1);
        // The slot added second has moved up to index 0, so indexes taken before a removal no
        // longer hold.
        QCOMPARE(onDisk().slots.at(0).playlist, QStringLiteral("lunch"));
        QCOMPARE(blocksOf(*m_model->blocks()), QStringList{"4 720-840 Обед !"});
    }

    // What the form refuses to write, and why.
    void slotFormRefuses_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("playlist");
        QTest::addColumn<QString>("message");
        QTest::newRow("no day") << 0 << "08:00"
                                << "09:00"
                                << "lunch"
                                << "Выберите хотя бы один день";
        // An hour without minutes is not taken as a time.
        QTest::newRow("start not a time") << 1 << "8"
                                          << "09:00"
                                          << "lunch"
                                          << "Начало: время в виде ЧЧ:ММ, например 08:00";
        QTest::newRow("end out of range") << 1 << "08:00"
                                          << "25:00"
                                          << "lunch"
                                          << "Конец: время в виде ЧЧ:ММ, например 12:00";
        // "8:00" is a valid time and equals "08:00", so the two are compared as times, not as
        // text.
        QTest::newRow("same start and end") << 1 << "08:00"
                                            << "8:00"
                                            << "lunch"
                                            << "Начало и конец совпадают";
        // Monday 08:00 to 09:00 also overlaps the morning slot; the missing playlist is reported
        // first.
        QTest::newRow("no playlist") << 1 << "08:00"
                                     << "09:00"
                                     << ""
                                     << "Выберите плейлист или «Тишина»";
        // 0x40 is bit 6, Sunday. The slot runs on to Monday 08:30 and takes half an hour of the
        // morning slot, so the overlap check has to wrap from the end of the week to its start.
        QTest::newRow("past midnight into a slot")
            << 0x40 << "23:00"
            << "08:30"
            << "lunch"
            << "Время пересекается с другим: Пн–Пт 08:00–12:00, Утро";
    }
    void slotFormRefuses()
    {
        QFETCH(int, days);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, playlist);
        QFETCH(QString, message);
        writeFile(kWeekdayMornings);
        makeModel(at(0, "09:00:00.000"));
        ScheduleSlotEditor *form = m_model->slotEditor();
        m_model->addSlot();
        form->setDays(days);
        form->setStart(start);
        form->setEnd(end);
        form->setPlaylist(playlist);
        QVERIFY(!form->save());
        QCOMPARE(form->message(), message);
        // Only the slot from the starting file is there, so nothing was written before the check.
        QCOMPARE(onDisk().slots.size(), 1);
    }

    // A file written by another program shows at once; a broken one shows why and keeps the
    // last good schedule on the screen.
    void fileChangedFromOutside()
    {
        writeFile(kWeekdayMornings);
        makeModel(at(0, "09:00:00.000"));
        QCOMPARE(m_model->blocks()->count(), 5);
        writeFile(R"({"enabled": true, "slots": [
            {"days": ["sun"], "start": "10:00", "end": "11:00", "playlist": "night"}]})");
        // The model is not told about the write; it has to notice the new file itself, hence the
        // wait.
        QTRY_COMPARE_WITH_TIMEOUT(blocksOf(*m_model->blocks()), QStringList{"6 600-660 Ночь !"},
                                  20000);
        // Sunday is more than a day after Monday 09:00, so the line names the day. It follows the
        // new file along with the blocks.
        QCOMPARE(m_model->nowLine(), QStringLiteral("Дальше: Ночь в вс 10:00"));

        // Created after the good change has arrived, so it counts only what the broken file
        // causes.
        QSignalSpy changed(m_model.get(), &ScheduleModel::scheduleChanged);
        // This is well-formed JSON, but "moon" is not a day, so the refusal comes from reading the
        // schedule.
        writeFile(R"({"enabled": true, "slots": [{"days": ["moon"]}]})");
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->error().isEmpty(), 20000);
        QVERIFY(changed.count() >= 1);
        QCOMPARE(blocksOf(*m_model->blocks()), QStringList{"6 600-660 Ночь !"});
    }

    // Exceptions are added (closed, or with their own slots through the same form) and
    // removed; dates that are wrong or taken are refused.
    void exceptionsAddedAndRemoved()
    {
        writeFile(kWeekdayMornings);
        makeModel(at(0, "09:00:00.000"));
        ScheduleExceptionEditor *form = m_model->exceptionEditor();
        m_model->addException();
        // A new exception starts on the clock's current date.
        QCOMPARE(form->from(), QStringLiteral("14.12.2026"));
        form->setFrom(QStringLiteral("31.12.2026"));
        form->setTo(QStringLiteral("01.01.2027"));
        // The range crosses the year's end. Nothing set it to closed, yet it is saved as closed,
        // which is the form's default.
        QVERIFY(form->save());
        m_model->addException();
        form->setFrom(QStringLiteral("07.01.2027"));
        form->setTo(QStringLiteral("06.01.2027"));
        QVERIFY(!form->save());
        QCOMPARE(form->message(), QStringLiteral("«По» раньше, чем «С»"));
        // Both ends of a range belong to it, so sharing only 1 January is already an overlap.
        form->setFrom(QStringLiteral("01.01.2027"));
        form->setTo(QStringLiteral("07.01.2027"));
        QVERIFY(!form->save());
        QCOMPARE(form->message(), QStringLiteral("Даты пересекаются с другим исключением: "
                                                 "31.12.2026 – 01.01.2027"));
        // A date without leading zeros is accepted; the message below complains only about the
        // second field.
        form->setFrom(QStringLiteral("7.1.2027"));
        form->setTo(QStringLiteral("x"));
        QVERIFY(!form->save());
        QCOMPARE(form->message(), QStringLiteral("«По»: дата в виде ДД.ММ.ГГГГ"));
        form->setTo(QStringLiteral("07.01.2027"));
        // An exception that is not closed can have its own slots, which are added next.
        form->setClosed(false);
        QVERIFY(form->save());

        // Index 1 is the exception for 7 January; the one that starts in December is at 0.
        m_model->addExceptionSlot(1);
        ScheduleSlotEditor *slotForm = m_model->slotEditor();
        QCOMPARE(slotForm->heading(), QStringLiteral("Новое время: 07.01.2027"));
        slotForm->setStart(QStringLiteral("10:00"));
        slotForm->setEnd(QStringLiteral("14:00"));
        slotForm->setPlaylist(QStringLiteral("lunch"));
        // 7 January 2027 is a Thursday, and the weekly slot runs from 08:00 to 12:00 that day. The
        // save still succeeds, because an exception's slot is checked against the slots of that
        // exception, not against the week.
        QVERIFY(slotForm->save());
        m_model->addExceptionSlot(1);
        // 13:00 to 15:00 shares an hour with the slot just saved; a silent slot is refused for an
        // overlap like any other.
        slotForm->setStart(QStringLiteral("13:00"));
        slotForm->setEnd(QStringLiteral("15:00"));
        slotForm->setOff(true);
        QVERIFY(!slotForm->save()); // every day of the exception: it hits the first
        QCOMPARE(slotForm->message(),
                 QStringLiteral("Время пересекается с другим: 10:00–14:00, Обед"));

        const auto entries = m_model->exceptions()->records<ScheduleExceptionEntry>();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0).dates, QStringLiteral("31.12.2026 – 01.01.2027"));
        QVERIFY(entries.at(0).closed);
        QCOMPARE(entries.at(1).dates, QStringLiteral("07.01.2027"));
        // One text only, so the refused silent slot left no trace. The second half warns that the
        // playlist is not downloaded.
        QCOMPARE(entries.at(1).slotTexts,
                 QStringList{"10:00–14:00, Обед · Не скачан — без интернета не сыграет"});
        QCOMPARE(onDisk().exceptions.size(), 2);

        m_model->removeException(0);
        QCOMPARE(onDisk().exceptions.size(), 1);
        // The January exception is the one that remains, now at index 0.
        QCOMPARE(onDisk().exceptions.at(0).from, QDate(2027, 1, 7));
        QCOMPARE(m_model->exceptions()->count(), 1);
    }

    // The app marks a slot-time the person overrode; the screen's action asks to go back.
    void returningToTheSchedule()
    {
        makeModel(at(0, "09:00:00.000"));
        QSignalSpy overridden(m_model.get(), &ScheduleModel::overriddenChanged);
        QSignalSpy returns(m_model.get(), &ScheduleModel::returnRequested);
        // The test plays the app's part and sets the mark by hand; going from false to true
        // signals once.
        m_model->setOverridden(true);
        QVERIFY(m_model->overridden());
        QCOMPARE(overridden.count(), 1);
        m_model->returnToSchedule();
        // returnToSchedule() passes the wish on as a signal, for the app to act upon.
        QCOMPARE(returns.count(), 1);
    }
};

QTEST_MAIN(TestScheduleModel)
#include "tst_schedule_model.moc"
