/*
 * Hands a coroutine to runDetached and compares the captured log with the lines a data row
 * expects. The row sets whether the coroutine suspends first and how it ends. The coroutine raises
 * a flag just before that ending, so the test can tell a body that ran inside the call from one
 * that had to wait for the event loop.
 */
#include "core/detached.h"
#include "log_capture.h"

#include <QCoroTimer>
#include <QLoggingCategory>
#include <QTest>
#include <QTimer>

#include <stdexcept>

using namespace orvanta;

namespace {

// A module's category, as a caller passes its own.
Q_LOGGING_CATEGORY(lcSaving, "orvanta.saving")

enum class Ending { Normally, StdException, OtherException };

QCoro::Task<void> work(bool suspend, Ending ending, bool *reached)
{
    // Even a zero timeout needs a turn of the event loop, so the rest runs after the caller has
    // control again.
    if (suspend) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(0);
        co_await timer;
    }
    *reached = true;
    // The flag is already set here, so a task that throws counts as reached too.
    if (ending == Ending::StdException)
        throw std::runtime_error("the disk is full");
    if (ending == Ending::OtherException)
        throw 42;
}

} // namespace

class TestDetached : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void exceptionIsLoggedAsOneLine_data()
    {
        QTest::addColumn<bool>("suspend");
        QTest::addColumn<int>("ending");
        QTest::addColumn<QStringList>("lines");
        const QStringList none;
        const QStringList stdLine{"orvanta.saving: saving failed: the disk is full"};
        const QStringList otherLine{
            "orvanta.saving: saving failed with an exception of an unknown type"};
        QTest::newRow("ends at once") << false << int(Ending::Normally) << none;
        QTest::newRow("ends after a wait") << true << int(Ending::Normally) << none;
        QTest::newRow("throws at once") << false << int(Ending::StdException) << stdLine;
        QTest::newRow("throws after a wait") << true << int(Ending::StdException) << stdLine;
        QTest::newRow("throws a non-exception") << true << int(Ending::OtherException) << otherLine;
    }
    void exceptionIsLoggedAsOneLine()
    {
        QFETCH(bool, suspend);
        QFETCH(int, ending);
        QFETCH(QStringList, lines);
        testing::LogCapture log;
        bool reached = false;

        runDetached(work(suspend, Ending(ending), &reached), lcSaving, "saving");

        // Without a wait the body has run before runDetached returns; with one the flag is still
        // false here.
        QCOMPARE(reached, !suspend);
        QTRY_VERIFY(reached);
        // The wrapper logs in the same turn in which the task ends.
        QCOMPARE(log.lines(), lines);
    }
};

QTEST_GUILESS_MAIN(TestDetached)
#include "tst_detached.moc"
