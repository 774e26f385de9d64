#pragma once

#include "api/records.h"
#include "screens/record_list_model.h"
#include "screens/screen_model.h"

#include <QCoroTask>
#include <QtQml/qqmlregistration.h>

namespace orvanta {

// One row of the library list: the create row, the favourites row, a section title, or a
// playlist under it.
struct LibraryEntry
{
    Q_GADGET
    Q_PROPERTY(QString kind READ kind CONSTANT) // "create", "favorites", "section", "playlist"
    Q_PROPERTY(QString section MEMBER section CONSTANT) // empty for a playlist row
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString coverUrl READ coverUrl CONSTANT)
    Q_PROPERTY(int trackCount READ trackCount CONSTANT)
    Q_PROPERTY(bool isOwn READ isOwn CONSTANT)

public:
    QString section;
    Playlist playlist;
    QString lead; // "create" or "favorites" for the two rows above the sections

    QString kind() const
    {
        if (!lead.isEmpty())
            return lead;
        return section.isEmpty() ? QStringLiteral("playlist") : QStringLiteral("section");
    }
    QString id() const { return playlist.id; }
    QString name() const { return playlist.name; }
    QString coverUrl() const { return playlist.coverUrlText(); }
    int trackCount() const { return playlist.trackCount; }
    bool isOwn() const { return playlist.isOwn; }
    QString key() const
    {
        if (!lead.isEmpty())
            return QStringLiteral("l:") + lead;
        return section.isEmpty() ? QStringLiteral("p:") + playlist.id
                                 : QStringLiteral("s:") + section;
    }
};

// The playlists that match `filter` (lower case, anywhere in the name), in server order: under
// section titles when the filter is empty, a plain list otherwise. The catalogue is split into
// venue and mood sections once it has a venue playlist.
QList<LibraryEntry> groupLibrary(const QList<Playlist> &playlists, const QString &filter);

// The library page: every playlist the account sees, grouped and filtered; opens a playlist,
// creates one, and reloads when either tells it something changed.
class LibraryModel : public orvanta::ScreenModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(bool showFavorites READ showFavorites WRITE setShowFavorites NOTIFY entriesChanged)
    // The create row, the favourites row when shown, then the grouped playlists; empty when no
    // playlist matches.
    Q_PROPERTY(orvanta::RecordListModel *entries READ entries CONSTANT)
    Q_PROPERTY(bool hasData READ hasData NOTIFY entriesChanged)
    Q_PROPERTY(bool hasMatches READ hasMatches NOTIFY entriesChanged)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY filterChanged)
    Q_PROPERTY(QString emptySubtitle READ emptySubtitle NOTIFY filterChanged)

public:
    explicit LibraryModel(QObject *parent = nullptr);

    QString filter() const { return m_filter; }
    // Stores the text in lower case and regroups at once.
    void setFilter(const QString &text);
    bool showFavorites() const { return m_showFavorites; }
    void setShowFavorites(bool show);
    RecordListModel *entries() const { return m_entries; }
    bool hasData() const { return m_hasData; }
    bool hasMatches() const { return m_entries->count() > 0; }
    QString emptyTitle() const;
    QString emptySubtitle() const;

    // Starts a new load and returns its generation; the shown list stays until it finishes.
    Q_INVOKABLE int reload();
    QCoro::Task<void> reloadTask();

    // Opens the playlist of `row` and reloads when it closes saying it was deleted.
    Q_INVOKABLE void openEntry(int row);
    QCoro::Task<void> openEntryTask(int row);
    // Opens the new-playlist form and reloads when it says a playlist was created.
    Q_INVOKABLE void createPlaylist();
    QCoro::Task<void> createPlaylistTask();
    Q_INVOKABLE void openFavorites();

Q_SIGNALS:
    void filterChanged();
    void entriesChanged();

private:
    QCoro::Task<void> runLoad(int generation);
    QCoro::Task<void> reloadIf(QCoro::Task<QVariant> screen);
    void regroup();

    QList<Playlist> m_playlists;
    QString m_filter;
    bool m_showFavorites = false;
    bool m_hasData = false;
    RecordListModel *m_entries;
};

} // namespace orvanta
