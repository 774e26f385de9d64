#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace orvanta {

// Rows of one record type (a Q_GADGET such as Track or Playlist) for a list view: one role per
// property of the record, and "modelData" for the whole record. Replacing the rows changes only
// what differs, row by row (removed, inserted, moved, changed), so a view keeps its delegates
// and its scroll position.
class RecordListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("rows of a screen model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit RecordListModel(const QMetaObject &recordType, QObject *parent = nullptr);

    template<typename T>
    static RecordListModel *of(QObject *parent)
    {
        return new RecordListModel(T::staticMetaObject, parent);
    }

    int count() const { return static_cast<int>(m_items.size()); }
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The record in `row`, or an invalid QVariant outside the rows.
    Q_INVOKABLE QVariant get(int row) const;
    template<typename T>
    QList<T> records() const
    {
        QList<T> out;
        out.reserve(m_items.size());
        for (const auto &item : m_items)
            out.append(item.value<T>());
        return out;
    }

    // `keyOf` names a record across replacements (its id); repeated keys are told apart by
    // their order.
    template<typename T, typename KeyOf>
    void replace(const QList<T> &records, KeyOf keyOf)
    {
        QVariantList items;
        QStringList keys;
        items.reserve(records.size());
        keys.reserve(records.size());
        for (const auto &record : records) {
            items.append(QVariant::fromValue(record));
            keys.append(keyOf(record));
        }
        replaceItems(std::move(items), std::move(keys));
    }
    void replaceItems(QVariantList items, QStringList keys);

    // One row moved, as a single move: `to` counts positions after the row was taken out.
    void moveRow(int from, int to);
    // One row taken out.
    void takeRow(int row);

Q_SIGNALS:
    void countChanged();

private:
    bool sameRecord(const QVariant &a, const QVariant &b) const;

    const QMetaObject &m_type;
    QVariantList m_items;
    QStringList m_keys;
    int m_modelDataRole = Qt::UserRole + 1;
};

} // namespace orvanta
