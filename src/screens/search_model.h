#pragma once

#include "api/records.h"
#include "screens/record_list_model.h"
#include "screens/screen_model.h"

#include <QCoroTask>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvanta {

// One row of the search results: a section title, a found playlist or a found track.
struct SearchEntry
{
    Q_GADGET
    Q_PROPERTY(QString kind READ kind CONSTANT) // "section", "playlist", "track"
    Q_PROPERTY(QString section MEMBER section CONSTANT)
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString coverUrl READ coverUrl CONSTANT)
    Q_PROPERTY(int trackCount READ trackCount CONSTANT)
    Q_PROPERTY(int trackIndex MEMBER trackIndex CONSTANT) // among the found tracks; -1 otherwise
    Q_PROPERTY(QVariant track READ trackValue CONSTANT)

public:
    QString section;
    Playlist playlist;
    std::optional<Track> track;
    int trackIndex = -1;

    QString kind() const;
    QString id() const { return track ? track->id : playlist.id; }
    QString name() const { return track ? track->title : playlist.name; }
    QString coverUrl() const { return track ? track->coverUrlText() : playlist.coverUrlText(); }
    int trackCount() const { return playlist.trackCount; }
    QVariant trackValue() const { return track ? QVariant::fromValue(*track) : QVariant(); }
    QString key() const;
};

// The rows of a result: "Плейлисты" and its playlists when there are any, then "Треки" and the
// tracks when there are any.
QList<SearchEntry> searchEntries(const SearchResult &result);

// The search page: searches as the user types once the text has rested, shows only the answer
// to the query now in the field, and keeps the last result while a newer search runs. A failed
// search drops what was held: the page says so, with a retry, rather than show another text's
// answer.
class SearchModel : public orvanta::ScreenModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString query READ query NOTIFY textChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY bodyChanged)
    Q_PROPERTY(Body body READ body NOTIFY bodyChanged)
    Q_PROPERTY(orvanta::RecordListModel *entries READ entries CONSTANT)

public:
    // What fills the page under the field.
    enum class Body { Prompt, Spinner, NoMatch, Failed, Results };
    Q_ENUM(Body)

    static constexpr int kMinimumQuery = 2;
    static constexpr std::chrono::milliseconds kDebounce{350};

    explicit SearchModel(QObject *parent = nullptr);

    QString text() const { return m_text; }
    // Every edit of the field; a search follows once the text rests (or the query is cleared).
    void setText(const QString &text);
    QString query() const { return m_query; }
    bool loading() const { return m_loading; }
    Body body() const;
    RecordListModel *entries() const { return m_entries; }

    // Searches the current query again at once (after a failure).
    Q_INVOKABLE void retry();
    Q_INVOKABLE void openPlaylist(int row);
    // Plays the found tracks from the track of `row`.
    Q_INVOKABLE void playTrack(int row);
    QCoro::Task<void> playTrackTask(int row);

Q_SIGNALS:
    void textChanged();
    void bodyChanged();

private:
    void startSearch();
    QCoro::Task<void> search(QString query);
    void hold(std::optional<SearchResult> result);

    QString m_text;
    QString m_query;
    bool m_loading = false;
    bool m_failed = false; // the latest search of the current query failed
    std::optional<SearchResult> m_held;
    QTimer m_debounce;
    RecordListModel *m_entries;
};

} // namespace orvanta
