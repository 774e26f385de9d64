#pragma once

#include "screens/record_list_model.h"

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace orvanta {

// The player's whole queue in the order it was handed over, the entry playing now and the ones
// before it; a row jumps there and plays.
class QueueModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(orvanta::RecordListModel *entries READ entries CONSTANT)
    // The current item's id: every row with this id is marked as current.
    Q_PROPERTY(QString currentId READ currentId NOTIFY currentChanged)
    // The first row with the current id; rows above it count as played. -1 when none.
    Q_PROPERTY(int currentRow READ currentRow NOTIFY currentChanged)

public:
    explicit QueueModel(QObject *parent = nullptr);

    RecordListModel *entries() const { return m_entries; }
    QString currentId() const { return m_currentId; }
    int currentRow() const { return m_currentRow; }

    Q_INVOKABLE void jump(int row);
    QCoro::Task<void> jumpTask(int row);

Q_SIGNALS:
    void currentChanged();

private:
    void followQueue();
    void followCurrent();

    RecordListModel *m_entries;
    QString m_currentId;
    int m_currentRow = -1;
};

} // namespace orvanta
