/*
 * Keeps a shuffled permutation of the item indexes next to the current index, and finds neighbours
 * by position in whichever order is active. Queue order needs no list of its own, since there
 * position and index are the same. The permutation exists even with shuffle off, and its size is
 * the item count.
 */
#include "audio/play_order.h"

#include <algorithm>
#include <numeric>

namespace orvanta::audio {

PlayOrder::PlayOrder(std::uint64_t seed)
    : m_random(seed)
{
}

void PlayOrder::reset(int count, int startIndex)
{
    m_shuffled.resize(static_cast<std::size_t>(std::max(count, 0)));
    std::iota(m_shuffled.begin(), m_shuffled.end(), 0);
    // Without the empty case, std::clamp would get an upper bound of -1 below its lower bound,
    // which is undefined.
    m_current = m_shuffled.empty() ? 0 : std::clamp(startIndex, 0, count - 1);
    shuffle();
}

std::optional<int> PlayOrder::current() const
{
    if (m_shuffled.empty())
        return std::nullopt;
    return m_current;
}

void PlayOrder::setCurrent(int index)
{
    if (index >= 0 && index < count())
        m_current = index;
}

void PlayOrder::shuffle()
{
    if (m_shuffled.empty())
        return;
    std::shuffle(m_shuffled.begin(), m_shuffled.end(), m_random);
    // The current item leads, so turning shuffle on plays every other item once before it again.
    auto it = std::find(m_shuffled.begin(), m_shuffled.end(), m_current);
    // With 2 current, [3, 0, 2, 1] becomes [2, 3, 0, 1].
    std::rotate(m_shuffled.begin(), it, it + 1);
}

int PlayOrder::playPosition() const
{
    if (!m_shuffleEnabled)
        return m_current;
    auto it = std::find(m_shuffled.begin(), m_shuffled.end(), m_current);
    return static_cast<int>(it - m_shuffled.begin());
}

std::optional<int> PlayOrder::step(int direction) const
{
    if (m_shuffled.empty())
        return std::nullopt;
    if (m_loopMode == LoopMode::One)
        return m_current;
    const int n = count();
    int position = playPosition() + direction;
    if (position < 0 || position >= n) {
        if (m_loopMode != LoopMode::All)
            return std::nullopt;
        // Adding n first keeps a step back from 0 positive: with five items, -1 gives 4 and 5
        // gives 0.
        position = (position + n) % n;
    }
    return m_shuffleEnabled ? m_shuffled[static_cast<std::size_t>(position)] : position;
}

std::optional<int> PlayOrder::nextIndex() const
{
    return step(+1);
}

std::optional<int> PlayOrder::previousIndex() const
{
    return step(-1);
}

} // namespace orvanta::audio
