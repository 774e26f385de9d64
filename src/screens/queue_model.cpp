/*
 * Keeps a list model in step with the player's queue and works out which row is playing. A queue
 * change refills the rows and then searches for the current one; a change of item runs just the
 * search. Jumping goes the other way: it commands the player and leaves the current row to the
 * player's signals.
 */
#include "screens/queue_model.h"

#include "core/detached.h"
#include "player/player.h"
#include "screens/screens_log.h"

namespace orvanta {

QueueModel::QueueModel(QObject *parent)
    : QObject(parent)
    , m_entries(RecordListModel::of<QueueItem>(this))
{
    if (auto *current = player()) {
        connect(current, &OrvantaPlayer::queueChanged, this, &QueueModel::followQueue);
        connect(current, &OrvantaPlayer::currentItemChanged, this, &QueueModel::followCurrent);
    }
    followQueue();
}

void QueueModel::followQueue()
{
    auto *current = player();
    m_entries->replace(current ? current->queue() : QList<QueueItem>{},
                       [](const QueueItem &item) { return item.id; });
    followCurrent();
}

void QueueModel::followCurrent()
{
    auto *current = player();
    const QString id = current && current->currentItem() ? current->currentItem()->id : QString();
    int row = -1;
    if (current && !id.isEmpty()) {
        const auto &queue = current->queue();
        for (int i = 0; i < queue.size(); ++i) {
            if (queue.at(i).id == id) {
                row = i;
                break;
            }
        }
    }
    // Both are compared because a new entry above the playing one shifts its row, say from 2 to 3,
    // while the id stays the same.
    if (id == m_currentId && row == m_currentRow)
        return;
    m_currentId = id;
    m_currentRow = row;
    Q_EMIT currentChanged();
}

void QueueModel::jump(int row)
{
    runDetached(jumpTask(row), lcScreens, "queue jump");
}

QCoro::Task<void> QueueModel::jumpTask(int row)
{
    auto *current = player();
    if (!current || row < 0 || row >= current->queue().size())
        co_return;
    co_await current->skipToQueueItem(row);
    co_await current->play();
}

} // namespace orvanta
