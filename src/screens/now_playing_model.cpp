/*
 * Turns the player's position, current item and modes into what a seek bar and two mode buttons
 * show. Position reports pass straight through until a drag starts; from then on the held value
 * stands in for the position, and letting go turns it into a single seek. The modes are cached
 * copies, refreshed from the player by readModes(). Without a player the getters fall back to
 * zero, empty or off, and the actions do nothing.
 */
#include "screens/now_playing_model.h"

#include "core/detached.h"
#include "player/player.h"
#include "screens/screens_log.h"
#include "ui/format.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace orvanta {

NowPlayingModel::NowPlayingModel(QObject *parent)
    : QObject(parent)
{
    if (auto *current = player()) {
        connect(current, &OrvantaPlayer::currentItemChanged, this, [this] {
            readModes();
            Q_EMIT itemChanged();
            Q_EMIT shownChanged();
        });
        connect(current, &OrvantaPlayer::positionMsChanged, this, [this] {
            // During a drag shownMs() ignores the position, so announcing it would only cause
            // needless redraws.
            if (!m_dragValue)
                Q_EMIT shownChanged();
        });
    }
    readModes();
}

int NowPlayingModel::durationMs() const
{
    auto *current = player();
    if (!current || !current->currentItem())
        return 0;
    // A missing or negative duration counts as 0. A duration of 215 gives 215000.
    return std::max(0, current->currentItem()->duration.value_or(0)) * 1000;
}

QString NowPlayingModel::header() const
{
    auto *current = player();
    return current && current->currentItem() ? current->currentItem()->album.toUpper() : QString();
}

int NowPlayingModel::shownMs() const
{
    if (m_dragValue)
        return static_cast<int>(*m_dragValue);
    auto *current = player();
    const int position = current ? current->positionMs() : 0;
    // A position past the end is held at the length: 215400 in an item of 215000 shows as 215000.
    // With no known length the result is 0.
    return std::clamp(position, 0, durationMs());
}

QString NowPlayingModel::elapsedText() const
{
    return ui::formatDuration(shownMs() / 1000);
}

QString NowPlayingModel::lengthText() const
{
    return ui::formatDuration(durationMs() / 1000);
}

void NowPlayingModel::drag(double positionMs)
{
    if (durationMs() == 0)
        return;
    m_dragValue = std::clamp(positionMs, 0.0, static_cast<double>(durationMs()));
    Q_EMIT shownChanged();
}

void NowPlayingModel::release()
{
    if (!m_dragValue)
        return;
    const double target = *m_dragValue;
    // Dropped before the final signal, so that readers of shownMs() get the player's position
    // again and dragging reads false.
    m_dragValue.reset();
    seekTo(target);
    Q_EMIT shownChanged();
}

void NowPlayingModel::seekTo(double positionMs)
{
    auto *current = player();
    if (!current || durationMs() == 0)
        return;
    const auto target = std::chrono::milliseconds(std::llround(positionMs));
    runDetached(current->seek(target), lcScreens, "seek");
}

void NowPlayingModel::readModes()
{
    auto *current = player();
    const bool shuffle = current && current->shuffleEnabled();
    const bool repeatOne = current && current->repeatOne();
    if (shuffle == m_shuffle && repeatOne == m_repeatOne)
        return;
    m_shuffle = shuffle;
    m_repeatOne = repeatOne;
    Q_EMIT modesChanged();
}

void NowPlayingModel::toggleShuffle()
{
    runDetached(toggleShuffleTask(), lcScreens, "shuffle toggle");
}

QCoro::Task<void> NowPlayingModel::toggleShuffleTask()
{
    QPointer<NowPlayingModel> self(this);
    auto *current = player();
    if (!current)
        co_return;
    // The cached mode is not flipped here. It is read back from the player afterwards, so the
    // button shows what the player really holds.
    co_await current->setShuffle(!m_shuffle);
    if (self)
        readModes();
}

void NowPlayingModel::toggleRepeat()
{
    runDetached(toggleRepeatTask(), lcScreens, "repeat toggle");
}

QCoro::Task<void> NowPlayingModel::toggleRepeatTask()
{
    QPointer<NowPlayingModel> self(this);
    auto *current = player();
    if (!current)
        co_return;
    co_await current->setRepeatOne(!m_repeatOne);
    if (self)
        readModes();
}

} // namespace orvanta
