/*
 * Checks how AppRefresh limits refresh requests, using a clock the tests move by hand so that no
 * real waiting is needed. AppRefresh is a single shared instance whose tick and last accepted time
 * carry over between tests, so each case starts well after the previous one and compares ticks
 * with a value read beforehand.
 */
#include "services/refresh.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvanta;

class TestRefresh : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void requestsAreThrottled_data()
    {
        QTest::addColumn<int>("gapSeconds");
        QTest::addColumn<bool>("force");
        QTest::addColumn<int>("ticks");
        QTest::newRow("19 s apart") << 19 << false << 1;
        QTest::newRow("20 s apart") << 20 << false << 2;
        QTest::newRow("forced right after") << 0 << true << 2;
    }
    void requestsAreThrottled()
    {
        QFETCH(int, gapSeconds);
        QFETCH(bool, force);
        QFETCH(int, ticks);

        // A fresh epoch for each row, far from the previous row's times.
        static qint64 base = 1'000'000'000'000;
        base += 3'600'000;
        QDateTime now = QDateTime::fromMSecsSinceEpoch(base, Qt::UTC);
        auto &refresh = AppRefresh::instance();
        // The clock reads now by reference, so assigning to now is enough to move time.
        refresh.setClock([&now] { return now; });

        QSignalSpy spy(&refresh, &AppRefresh::tickChanged);
        const int before = refresh.tick();
        refresh.request(false); // an hour after the last one: accepted
        now = now.addSecs(gapSeconds);
        refresh.request(force);
        QCOMPARE(spy.count(), ticks);
        QCOMPARE(refresh.tick(), before + ticks);
    }

    void forcedRequestRestartsTheInterval()
    {
        // Far later than the times of the throttling rows, so the first request is accepted.
        QDateTime now = QDateTime::fromMSecsSinceEpoch(2'000'000'000'000, Qt::UTC);
        auto &refresh = AppRefresh::instance();
        refresh.setClock([&now] { return now; });
        refresh.request(false);
        now = now.addSecs(15);
        refresh.request(true);
        const int afterForce = refresh.tick();
        now = now.addSecs(15); // 30 s after the first, 15 s after the forced one
        // Counted from the first request, 30 s would pass the 20 s limit; an unchanged tick shows
        // the count restarted at the forced one.
        refresh.request(false);
        QCOMPARE(refresh.tick(), afterForce);
    }
};

QTEST_GUILESS_MAIN(TestRefresh)
#include "tst_refresh.moc"
