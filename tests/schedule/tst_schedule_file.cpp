#include "schedule/schedule_file.h"

#include "log_capture.h"
#include "store/app_paths.h"
#include "test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace orvanta;
using namespace orvanta::schedule;

namespace {

// Generous: the machine may be busy with builds.
constexpr int kWaitMs = 15'000;

Schedule playing(const QString &playlist)
{
    Slot slot;
    slot.days = 0b0011111;
    slot.start = QTime(8, 0);
    slot.end = QTime(12, 0);
    slot.playlist = playlist;
    Schedule schedule;
    schedule.enabled = true;
    schedule.slots = {slot};
    return schedule;
}

void writeInPlace(const QString &path, const QByteArray &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), text.size());
}

// As a deployment tool does it: a new file beside the old one, renamed over it.
void replaceByRename(const QString &path, const QByteArray &text)
{
    const QString staged = path + QStringLiteral(".new");
    writeInPlace(staged, text);
    QCOMPARE(
        std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(path).constData()), 0);
}

int scheduleLogLines(const testing::LogCapture &log)
{
    return static_cast<int>(log.lines().filter(QStringLiteral("orvanta.schedule")).size());
}

} // namespace

class TestScheduleFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_dir.emplace();
        QVERIFY(m_dir->isValid());
        m_path = m_dir->filePath(QStringLiteral("settings/schedule.json"));
    }

    // Beside the preferences, in the settings folder.
    void defaultPath()
    {
        testing::TempAppDirs dirs;
        const QFileInfo schedule(ScheduleFile::defaultPath());
        QCOMPARE(schedule.fileName(), QStringLiteral("schedule.json"));
        QCOMPARE(schedule.absolutePath(), QFileInfo(AppPaths::preferencesFile()).absolutePath());
        QVERIFY(schedule.absolutePath().startsWith(dirs.configDir()));
    }

    // No file: no schedule and nothing wrong; a file deployed later is read when it comes.
    void missingThenDeployed()
    {
        ScheduleFile file(m_path);
        QCOMPARE(file.schedule(), Schedule{});
        QVERIFY(!file.schedule().enabled);
        QVERIFY(file.error().isEmpty());
        QVERIFY(!QFile::exists(m_path));

        replaceByRename(m_path, toJson(playing(QStringLiteral("deployed"))));

        QTRY_COMPARE_WITH_TIMEOUT(file.schedule(), playing(QStringLiteral("deployed")), kWaitMs);
        QVERIFY(file.error().isEmpty());
    }

    void saveAndReadBack()
    {
        ScheduleFile file(m_path);
        QSignalSpy changed(&file, &ScheduleFile::changed);

        QVERIFY(file.save(playing(QStringLiteral("morning"))));

        QCOMPARE(changed.size(), 1);
        QCOMPARE(file.schedule(), playing(QStringLiteral("morning")));
        QCOMPARE(fromJson(testing::readBytes(m_path)).schedule, playing(QStringLiteral("morning")));
        // Written through a temporary file that was renamed: nothing else is left in the folder.
        QCOMPARE(QDir(QFileInfo(m_path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("schedule.json")});
        QCOMPARE(ScheduleFile(m_path).schedule(), playing(QStringLiteral("morning")));
    }

    void saveFails()
    {
        writeInPlace(m_dir->filePath(QStringLiteral("plain")), "not a folder");
        ScheduleFile file(m_dir->filePath(QStringLiteral("plain/schedule.json")));
        QSignalSpy changed(&file, &ScheduleFile::changed);

        QVERIFY(!file.save(playing(QStringLiteral("morning"))));

        QVERIFY2(file.error().contains(QStringLiteral("не сохранено")), qPrintable(file.error()));
        QCOMPARE(file.schedule(), Schedule{});
        QCOMPARE(changed.size(), 1);
    }

    // Replaced by a rename, then edited in place twice: every change is read.
    void changesOnDisk()
    {
        ScheduleFile file(m_path);
        QVERIFY(file.save(playing(QStringLiteral("saved"))));
        QSignalSpy changed(&file, &ScheduleFile::changed);

        replaceByRename(m_path, toJson(playing(QStringLiteral("renamed"))));
        QTRY_COMPARE_WITH_TIMEOUT(file.schedule(), playing(QStringLiteral("renamed")), kWaitMs);
        writeInPlace(m_path, toJson(playing(QStringLiteral("edited"))));
        QTRY_COMPARE_WITH_TIMEOUT(file.schedule(), playing(QStringLiteral("edited")), kWaitMs);
        writeInPlace(m_path, toJson(playing(QStringLiteral("edited again"))));
        QTRY_COMPARE_WITH_TIMEOUT(file.schedule(), playing(QStringLiteral("edited again")),
                                  kWaitMs);

        QCOMPARE(changed.size(), 3);
    }

    // A file that does not read keeps the schedule in force, says why once, and a good one
    // written over it clears that.
    void badFileKeepsLastGood()
    {
        ScheduleFile file(m_path);
        QVERIFY(file.save(playing(QStringLiteral("good"))));
        testing::LogCapture log;
        QSignalSpy changed(&file, &ScheduleFile::changed);

        writeInPlace(m_path, R"({"slots": [{"days": ["mon"], "start": "8:00", "end": "12:00"}]})");

        QTRY_VERIFY_WITH_TIMEOUT(!file.error().isEmpty(), kWaitMs);
        QVERIFY2(file.error().contains(QStringLiteral("8:00")), qPrintable(file.error()));
        QCOMPARE(file.schedule(), playing(QStringLiteral("good")));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(scheduleLogLines(log), 1);

        // Other files of the folder change: the same bad file is not read, told or logged again.
        writeInPlace(m_dir->filePath(QStringLiteral("settings/preferences.ini")), "[General]\n");
        file.reload();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(scheduleLogLines(log), 1);

        writeInPlace(m_path, toJson(playing(QStringLiteral("fixed"))));

        QTRY_COMPARE_WITH_TIMEOUT(file.schedule(), playing(QStringLiteral("fixed")), kWaitMs);
        QVERIFY(file.error().isEmpty());
        QCOMPARE(changed.size(), 2);
    }

    // The same schedule written again (by another tool, in its own layout) is no change.
    void sameScheduleIsNoChange()
    {
        ScheduleFile file(m_path);
        QVERIFY(file.save(playing(QStringLiteral("morning"))));
        QSignalSpy changed(&file, &ScheduleFile::changed);

        writeInPlace(m_path, toJson(playing(QStringLiteral("morning"))).replace("\n", " "));
        file.reload();

        QCOMPARE(changed.size(), 0);
        QCOMPARE(file.schedule(), playing(QStringLiteral("morning")));
    }

    void deletedFileIsNoSchedule()
    {
        ScheduleFile file(m_path);
        QVERIFY(file.save(playing(QStringLiteral("morning"))));

        QVERIFY(QFile::remove(m_path));

        QTRY_COMPARE_WITH_TIMEOUT(file.schedule(), Schedule{}, kWaitMs);
        QVERIFY(file.error().isEmpty());
    }

private:
    std::optional<QTemporaryDir> m_dir;
    QString m_path;
};

QTEST_GUILESS_MAIN(TestScheduleFile)
#include "tst_schedule_file.moc"
