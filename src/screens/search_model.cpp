/*
 * Turns the text of the search field into rows of playlists and tracks. An edit restarts a
 * debounce timer, whose timeout starts a search coroutine; the answer is held and flattened into
 * row entries. What the page shows is worked out from the query length, the loading and failure
 * flags and the held result. A chosen row is read back as an entry and goes to navigation for a
 * playlist, or to the player for a track.
 */
#include "screens/search_model.h"

#include "api/api.h"
#include "core/detached.h"
#include "screens/track_list_model.h"
#include "services/navigation.h"

#include <QPointer>

namespace orvanta {

QString SearchEntry::kind() const
{
    if (!section.isEmpty())
        return QStringLiteral("section");
    return track ? QStringLiteral("track") : QStringLiteral("playlist");
}

// The prefix keeps a playlist and a track with the same id apart: id 7 gives "p:7" and "t:7".
// hold() hands these keys to the row list.
QString SearchEntry::key() const
{
    if (!section.isEmpty())
        return QStringLiteral("s:") + section;
    return (track ? QStringLiteral("t:") : QStringLiteral("p:")) + id();
}

QList<SearchEntry> searchEntries(const SearchResult &result)
{
    QList<SearchEntry> entries;
    if (!result.playlists.isEmpty()) {
        entries.append(SearchEntry{QStringLiteral("Плейлисты"), {}, {}, -1});
        for (const auto &playlist : result.playlists)
            entries.append(SearchEntry{{}, playlist, {}, -1});
    }
    if (!result.tracks.isEmpty()) {
        entries.append(SearchEntry{QStringLiteral("Треки"), {}, {}, -1});
        // With one playlist and two tracks the rows are title, playlist, title, track, track: row
        // 4 carries trackIndex 1, its place in result.tracks.
        for (int i = 0; i < result.tracks.size(); ++i)
            entries.append(SearchEntry{{}, {}, result.tracks.at(i), i});
    }
    return entries;
}

SearchModel::SearchModel(QObject *parent)
    : ScreenModel(parent)
    , m_entries(RecordListModel::of<SearchEntry>(this))
{
    setState(State::Done); // nothing to load until the user types
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(kDebounce);
    connect(&m_debounce, &QTimer::timeout, this, &SearchModel::startSearch);
}

SearchModel::Body SearchModel::body() const
{
    if (m_query.size() < kMinimumQuery)
        return Body::Prompt;
    if (m_loading && !m_held)
        return Body::Spinner;
    if (m_failed)
        return Body::Failed;
    if (!m_held || m_held->isEmpty())
        return Body::NoMatch;
    return Body::Results;
}

void SearchModel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    m_debounce.stop();
    // Trimmed, so "a " counts as one character and stays under the minimum, and a space added to
    // "ab" leaves the query unchanged.
    const QString query = text.trimmed();
    const bool queryChanged = query != m_query;
    m_query = query;
    Q_EMIT textChanged();
    if (m_query.size() >= kMinimumQuery) {
        if (queryChanged)
            m_failed = false;
        m_loading = true;
        m_debounce.start();
    } else {
        m_loading = false;
        m_failed = false;
        hold(std::nullopt);
    }
    Q_EMIT bodyChanged();
}

void SearchModel::retry()
{
    if (m_query.size() < kMinimumQuery)
        return;
    // Keeps a pending timeout from searching the same query a second time.
    m_debounce.stop();
    m_failed = false;
    m_loading = true;
    Q_EMIT bodyChanged();
    startSearch();
}

void SearchModel::startSearch()
{
    runDetached(search(m_query), lcScreens, "searching");
}

QCoro::Task<void> SearchModel::search(QString query)
{
    QPointer<SearchModel> self(this);
    const auto answer = co_await load(startLoad(), Api::search(query));
    // The coroutine owns a copy of its query, so the two can differ by now. setText() has then
    // already set the loading flag for the newer text, and this answer must leave it alone.
    if (!self || query != m_query)
        co_return; // gone, or the field holds another query now
    if (answer) {
        hold(*answer);
        m_failed = false;
    } else if (state() == State::Failed) {
        // What is held answered another text: shown under this one it would pass for its
        // answer. The page says the search failed and offers to try again.
        m_failed = true;
        hold(std::nullopt);
    } else {
        co_return; // an expired session signs out; an older answer than the one held
    }
    m_loading = false;
    Q_EMIT bodyChanged();
}

void SearchModel::hold(std::optional<SearchResult> result)
{
    m_held = std::move(result);
    m_entries->replace(m_held ? searchEntries(*m_held) : QList<SearchEntry>{},
                       [](const SearchEntry &entry) { return entry.key(); });
}

void SearchModel::openPlaylist(int row)
{
    const auto entry = m_entries->get(row).value<SearchEntry>();
    if (entry.kind() == QStringLiteral("playlist"))
        Navigation::instance().showPlaylist(entry.playlist);
}

void SearchModel::playTrack(int row)
{
    runDetached(playTrackTask(row), lcScreens, "playing a found track");
}

QCoro::Task<void> SearchModel::playTrackTask(int row)
{
    const auto entry = m_entries->get(row).value<SearchEntry>();
    if (!m_held || !entry.track)
        co_return;
    // The position among the tracks, not the row, which also counts titles and playlists.
    co_await playTracks(m_held->tracks, entry.trackIndex);
}

} // namespace orvanta
