#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace orvanta {

// A map from text keys to values that keeps insertion order: a new key goes last, a value set
// for a present key keeps its place. Published maps are immutable snapshots; changes are made
// on a copy.
template<typename V>
class OrderedMap
{
public:
    using Entry = std::pair<QString, V>;
    using const_iterator = typename std::vector<Entry>::const_iterator;

    const V *find(const QString &key) const
    {
        const auto it = m_index.constFind(key);
        return it == m_index.cend() ? nullptr : &m_entries[std::size_t(*it)].second;
    }
    bool contains(const QString &key) const { return m_index.contains(key); }
    qsizetype size() const { return qsizetype(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }

    void insert(const QString &key, V value)
    {
        const auto it = m_index.constFind(key);
        if (it != m_index.cend()) {
            m_entries[std::size_t(*it)].second = std::move(value);
            return;
        }
        m_index.insert(key, qsizetype(m_entries.size()));
        m_entries.emplace_back(key, std::move(value));
    }

    bool remove(const QString &key)
    {
        const auto it = m_index.constFind(key);
        if (it == m_index.cend())
            return false;
        const auto position = std::size_t(*it);
        m_entries.erase(m_entries.begin() + qsizetype(position));
        m_index.remove(key);
        for (std::size_t i = position; i < m_entries.size(); ++i)
            m_index[m_entries[i].first] = qsizetype(i);
        return true;
    }

    QStringList keys() const
    {
        QStringList out;
        out.reserve(size());
        for (const auto &entry : m_entries)
            out.append(entry.first);
        return out;
    }

    const_iterator begin() const { return m_entries.cbegin(); }
    const_iterator end() const { return m_entries.cend(); }

private:
    std::vector<Entry> m_entries;
    QHash<QString, qsizetype> m_index;
};

} // namespace orvanta
