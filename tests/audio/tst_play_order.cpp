/*
 * Checks PlayOrder, which works out which queue item comes before or after the current one under
 * the loop and shuffle modes. An index names an item in the queue, a position its place in play
 * order; indexAt and positionOf convert between them, so the same expectations serve both orders.
 * The tests call reset with a length and a start, set the modes, then place the current item.
 * nextIndex and previousIndex only answer, and setCurrent does the moving.
 */
#include "audio/play_order.h"

#include <QTest>

#include <algorithm>
#include <set>

using orvanta::audio::LoopMode;
using orvanta::audio::PlayOrder;

// Lets LoopMode be stored in a QVariant, which the test table's columns and QFETCH rely on.
Q_DECLARE_METATYPE(LoopMode)

namespace {

// Positions in play order: the queue index without shuffle, the place in the shuffle order
// with it.
int indexAt(const PlayOrder &order, int position)
{
    // The position must lie within the list; callers leave an empty list out.
    return order.shuffleEnabled() ? order.shuffleOrder()[static_cast<std::size_t>(position)]
                                  : position;
}

int positionOf(const PlayOrder &order, int index)
{
    if (!order.shuffleEnabled())
        return index;
    const auto &shuffled = order.shuffleOrder();
    // The reverse of indexAt. An index that is not in the order would give the list's size, one
    // past the last position.
    return static_cast<int>(std::find(shuffled.begin(), shuffled.end(), index) - shuffled.begin());
}

} // namespace

class TestPlayOrder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nextAndPrevious_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("position"); // of the current item, in play order
        QTest::addColumn<bool>("shuffle");
        QTest::addColumn<LoopMode>("loop");
        QTest::addColumn<int>("next"); // position in play order; -1 for none
        QTest::addColumn<int>("previous");

        // count, position, shuffle, loop, next, previous
        QTest::newRow("empty, off") << 0 << 0 << false << LoopMode::Off << -1 << -1;
        QTest::newRow("empty, one") << 0 << 0 << false << LoopMode::One << -1 << -1;
        QTest::newRow("empty, all") << 0 << 0 << false << LoopMode::All << -1 << -1;
        QTest::newRow("empty, shuffled all") << 0 << 0 << true << LoopMode::All << -1 << -1;
        QTest::newRow("single, off") << 1 << 0 << false << LoopMode::Off << -1 << -1;
        // Repeat-one answers with the current item in both directions, whereas with looping off a
        // single item has no neighbours.
        QTest::newRow("single, one") << 1 << 0 << false << LoopMode::One << 0 << 0;
        QTest::newRow("single, all") << 1 << 0 << false << LoopMode::All << 0 << 0;
        QTest::newRow("first, off") << 5 << 0 << false << LoopMode::Off << 1 << -1;
        QTest::newRow("middle, off") << 5 << 2 << false << LoopMode::Off << 3 << 1;
        QTest::newRow("last, off") << 5 << 4 << false << LoopMode::Off << -1 << 3;
        QTest::newRow("first, one") << 5 << 0 << false << LoopMode::One << 0 << 0;
        QTest::newRow("middle, one") << 5 << 2 << false << LoopMode::One << 2 << 2;
        QTest::newRow("last, one") << 5 << 4 << false << LoopMode::One << 4 << 4;
        // Repeat-all wraps at both ends: before position 0 of five comes 4, and after 4 comes 0.
        QTest::newRow("first, all") << 5 << 0 << false << LoopMode::All << 1 << 4;
        QTest::newRow("middle, all") << 5 << 2 << false << LoopMode::All << 3 << 1;
        QTest::newRow("last, all") << 5 << 4 << false << LoopMode::All << 0 << 3;
        QTest::newRow("shuffled first, off") << 5 << 0 << true << LoopMode::Off << 1 << -1;
        QTest::newRow("shuffled middle, off") << 5 << 2 << true << LoopMode::Off << 3 << 1;
        QTest::newRow("shuffled last, off") << 5 << 4 << true << LoopMode::Off << -1 << 3;
        QTest::newRow("shuffled first, one") << 5 << 0 << true << LoopMode::One << 0 << 0;
        QTest::newRow("shuffled last, one") << 5 << 4 << true << LoopMode::One << 4 << 4;
        QTest::newRow("shuffled first, all") << 5 << 0 << true << LoopMode::All << 1 << 4;
        QTest::newRow("shuffled middle, all") << 5 << 2 << true << LoopMode::All << 3 << 1;
        QTest::newRow("shuffled last, all") << 5 << 4 << true << LoopMode::All << 0 << 3;
        // With two items, the next and the previous of the last one are the same item, reached by
        // wrapping one way and by stepping back the other.
        QTest::newRow("two, last, all") << 2 << 1 << false << LoopMode::All << 0 << 0;
    }

    void nextAndPrevious()
    {
        QFETCH(int, count);
        QFETCH(int, position);
        QFETCH(bool, shuffle);
        QFETCH(LoopMode, loop);
        QFETCH(int, next);
        QFETCH(int, previous);

        // The fixed seed makes the shuffled rows draw the same order in each run.
        PlayOrder order(42);
        order.reset(count, 0);
        order.setShuffleEnabled(shuffle);
        order.setLoopMode(loop);
        // Comes after the shuffle mode is set, because indexAt reads the order then in force. An
        // empty list is skipped, as it has no item to look up.
        if (count > 0)
            order.setCurrent(indexAt(order, position));

        // Turns a position from the table into the optional index that PlayOrder returns, with -1
        // becoming no value. It reads the live order, so shuffled rows need no knowledge of the
        // actual draw.
        const auto expected = [&](int p) -> std::optional<int> {
            if (p < 0)
                return std::nullopt;
            return indexAt(order, p);
        };
        QCOMPARE(order.nextIndex(), expected(next));
        QCOMPARE(order.previousIndex(), expected(previous));
    }

    // Every list length, start and mode: walking the order visits what the rules say.
    void walksEveryItemOnce_data()
    {
        QTest::addColumn<bool>("shuffle");
        QTest::newRow("queue order") << false;
        QTest::newRow("shuffle order") << true;
    }

    void walksEveryItemOnce()
    {
        QFETCH(bool, shuffle);
        for (int count = 1; count <= 7; ++count) {
            for (int start = 0; start < count; ++start) {
                // Each pair of length and start gets a seed of its own, from 100 for one item to
                // 706 for seven items starting at 6.
                PlayOrder order(std::uint64_t(count * 100 + start));
                order.reset(count, start);
                order.setShuffleEnabled(shuffle);

                // Repeat-all: a cycle through every item back to the start; previous undoes next.
                order.setLoopMode(LoopMode::All);
                std::set<int> seen;
                for (int step = 0; step < count; ++step) {
                    const int here = *order.current();
                    // insert reports false for an item already seen, so a repeat within the cycle
                    // fails here at once.
                    QVERIFY(seen.insert(here).second);
                    const auto next = order.nextIndex();
                    QVERIFY(next.has_value());
                    order.setCurrent(*next);
                    // For one item, next and previous are both that item, so the check holds there
                    // too.
                    QCOMPARE(order.previousIndex(), std::optional<int>(here));
                }
                QCOMPARE(*order.current(), start);
                QCOMPARE(int(seen.size()), count);

                // Looping off: the walk from the first item in play order ends after the last.
                order.setLoopMode(LoopMode::Off);
                // Repeat-all has led back to the start item, which need not be first in play
                // order; without this move the walk could be shorter than count - 1 steps.
                order.setCurrent(indexAt(order, 0));
                int steps = 0;
                // The loop tests whether there is a value, not what it is, so index 0 does not end
                // the walk.
                while (const auto next = order.nextIndex()) {
                    order.setCurrent(*next);
                    ++steps;
                }
                // Five items take four steps and end at position 4.
                QCOMPARE(steps, count - 1);
                QCOMPARE(positionOf(order, *order.current()), count - 1);

                // Repeat-one: always the current item.
                order.setLoopMode(LoopMode::One);
                QCOMPARE(order.nextIndex(), order.current());
                QCOMPARE(order.previousIndex(), order.current());
            }
        }
    }

    void shuffleBeginsWithCurrentItem()
    {
        PlayOrder order(7);
        order.reset(10, 6);
        QCOMPARE(order.shuffleOrder().front(), 6); // a new list's order begins with its start
        // Moves away from the start given to reset, so that the draws below must put the current
        // item in front, not the original start.
        order.setCurrent(3);
        std::set<std::vector<int>> orders;
        for (int i = 0; i < 20; ++i) {
            order.shuffle();
            const auto &shuffled = order.shuffleOrder();
            QCOMPARE(shuffled.front(), 3);
            // Sorted, a complete order reads 0 to 9, so a missing or doubled item shows up; the
            // copy leaves PlayOrder's own list as it is.
            std::vector<int> sorted = shuffled;
            std::sort(sorted.begin(), sorted.end());
            for (int k = 0; k < 10; ++k)
                QCOMPARE(sorted[static_cast<std::size_t>(k)], k);
            // The set keeps different orders only, so its size is the number of distinct draws.
            orders.insert(shuffled);
        }
        // Twenty draws of 9! orders of the rest: all alike would mean no shuffling at all.
        QVERIFY(orders.size() > 10);
    }

    void resetMakesNewOrderAndKeepsModes()
    {
        PlayOrder order(11);
        // Both modes are set before reset on purpose, to show that a new list leaves them alone.
        order.setShuffleEnabled(true);
        order.setLoopMode(LoopMode::One);
        order.reset(8, 2);
        // A copy, not a reference, since each later reset replaces the order it is compared with.
        const auto first = order.shuffleOrder();
        bool differs = false;
        // One draw may repeat the first order by chance, so up to five are tried.
        for (int i = 0; i < 5 && !differs; ++i) {
            order.reset(8, 2);
            differs = order.shuffleOrder() != first;
        }
        QVERIFY(differs);
        QVERIFY(order.shuffleEnabled());
        QCOMPARE(order.loopMode(), LoopMode::One);
        QCOMPARE(order.current(), std::optional<int>(2));
    }

    void startIndexOutsideListIsClamped()
    {
        PlayOrder order(1);
        // Start 9 in a list of three ends up at the last index, 2.
        order.reset(3, 9);
        QCOMPARE(order.current(), std::optional<int>(2));
        // An index below the list is ignored rather than clamped to 0, so the current item stays
        // at 2.
        order.setCurrent(-1);
        QCOMPARE(order.current(), std::optional<int>(2));
        // An empty list has no current item, even though a start of 0 was given.
        order.reset(0, 0);
        QCOMPARE(order.current(), std::nullopt);
        QVERIFY(order.shuffleOrder().empty());
    }
};

// PlayOrder needs no event loop, so the test runs without an application object.
QTEST_APPLESS_MAIN(TestPlayOrder)
#include "tst_play_order.moc"
