/*
 * Holds records as variants with a parallel list of keys and exposes their properties as roles
 * through the meta-object. A replacement edits the current rows into the wanted ones: it removes
 * what is gone, then walks the new order from the top, updating, moving or inserting. Both lists
 * must change together between the matching begin and end calls, since keys are looked up by row.
 */
#include "screens/record_list_model.h"

#include <QHash>
#include <QMetaProperty>
#include <QSet>

namespace orvanta {

namespace {

// Makes repeated keys distinct: the second "a" becomes "a\u00001", and so on.
QStringList uniqueKeys(QStringList keys)
{
    // Counts by the original key, before the suffix is added, so a third "a" finds 2 and gets the
    // suffix 2.
    QHash<QString, int> seen;
    for (auto &key : keys) {
        const int repeat = seen[key]++;
        if (repeat > 0)
            key += QChar(0) + QString::number(repeat);
    }
    return keys;
}

} // namespace

RecordListModel::RecordListModel(const QMetaObject &recordType, QObject *parent)
    : QAbstractListModel(parent)
    , m_type(recordType)
{
    // Property i has role UserRole + 1 + i, so with 3 properties the whole record comes right
    // after them, at UserRole + 4.
    m_modelDataRole = Qt::UserRole + 1 + m_type.propertyCount();
}

int RecordListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QHash<int, QByteArray> RecordListModel::roleNames() const
{
    QHash<int, QByteArray> roles;
    for (int i = 0; i < m_type.propertyCount(); ++i)
        roles.insert(Qt::UserRole + 1 + i, m_type.property(i).name());
    roles.insert(m_modelDataRole, "modelData");
    return roles;
}

QVariant RecordListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QVariant &item = m_items.at(index.row());
    if (role == m_modelDataRole)
        return item;
    // The inverse of the numbering in roleNames(). Built-in roles such as DisplayRole come out
    // negative and give an empty value.
    const int property = role - Qt::UserRole - 1;
    if (property < 0 || property >= m_type.propertyCount())
        return {};
    return m_type.property(property).readOnGadget(item.constData());
}

QVariant RecordListModel::get(int row) const
{
    return row >= 0 && row < count() ? m_items.at(row) : QVariant();
}

// Compares just the declared properties, so a change in a field that is not a property does not
// count as a difference.
bool RecordListModel::sameRecord(const QVariant &a, const QVariant &b) const
{
    for (int i = 0; i < m_type.propertyCount(); ++i) {
        const auto property = m_type.property(i);
        if (property.readOnGadget(a.constData()) != property.readOnGadget(b.constData()))
            return false;
    }
    return true;
}

// For example, rows a, b, c replaced by c, a, x: b is removed, c moves from row 1 to row 0, a
// already fits, and x is inserted at row 2. The count ends at 3 as before, so countChanged is not
// emitted.
void RecordListModel::replaceItems(QVariantList items, QStringList keys)
{
    Q_ASSERT(items.size() == keys.size());
    keys = uniqueKeys(std::move(keys));
    const int countBefore = count();
    if (countBefore == 0) {
        // A first fill: one insertion, nothing to compare.
        if (!items.isEmpty()) {
            beginInsertRows({}, 0, static_cast<int>(items.size()) - 1);
            m_items = std::move(items);
            m_keys = std::move(keys);
            endInsertRows();
            Q_EMIT countChanged();
        }
        return;
    }

    // Rows whose record is gone, from the end so that the indexes stay valid.
    QSet<QString> wanted(keys.cbegin(), keys.cend());
    for (int row = count() - 1; row >= 0;) {
        if (wanted.contains(m_keys.at(row))) {
            --row;
            continue;
        }
        // Neighbouring unwanted rows go in one removal: with a, b, c, d and only a and d wanted,
        // rows 1 to 2 are removed together and the walk goes on at row 0.
        int first = row;
        while (first > 0 && !wanted.contains(m_keys.at(first - 1)))
            --first;
        beginRemoveRows({}, first, row);
        m_items.remove(first, row - first + 1);
        m_keys.remove(first, row - first + 1);
        endRemoveRows();
        row = first - 1;
    }

    const QSet<QString> present(m_keys.cbegin(), m_keys.cend());
    // Every row left is wanted: bring each wanted record to its place, in order.
    for (int row = 0; row < keys.size(); ++row) {
        const QString &key = keys.at(row);
        if (row < count() && m_keys.at(row) == key) {
            if (!sameRecord(m_items.at(row), items.at(row))) {
                m_items[row] = items.at(row);
                Q_EMIT dataChanged(index(row), index(row));
            }
            continue;
        }
        // Rows above this one are already in place, so the search starts below it. A found row
        // therefore moves upwards, and its destination needs no adjustment.
        const auto found = m_keys.indexOf(key, row + 1);
        if (found >= 0) {
            beginMoveRows({}, found, found, {}, row);
            m_items.move(found, row);
            m_keys.move(found, row);
            endMoveRows();
            if (!sameRecord(m_items.at(row), items.at(row))) {
                m_items[row] = items.at(row);
                Q_EMIT dataChanged(index(row), index(row));
            }
            continue;
        }
        // New records come in runs (a first load is one run): one insertion per run.
        int last = row;
        while (last + 1 < keys.size() && !present.contains(keys.at(last + 1)))
            ++last;
        beginInsertRows({}, row, last);
        for (int i = row; i <= last; ++i) {
            m_items.insert(i, items.at(i));
            m_keys.insert(i, keys.at(i));
        }
        endInsertRows();
        // The loop's own increment then steps to the first row after the inserted run.
        row = last;
    }
    Q_ASSERT(m_keys == keys);
    if (count() != countBefore)
        Q_EMIT countChanged();
}

void RecordListModel::moveRow(int from, int to)
{
    if (from < 0 || from >= count() || to < 0 || to >= count() || from == to)
        return;
    // Qt names the destination by the row it will come before, in the list before the move.
    beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    m_items.move(from, to);
    m_keys.move(from, to);
    endMoveRows();
}

void RecordListModel::takeRow(int row)
{
    if (row < 0 || row >= count())
        return;
    beginRemoveRows({}, row, row);
    m_items.remove(row);
    m_keys.remove(row);
    endRemoveRows();
    Q_EMIT countChanged();
}

} // namespace orvanta
