#pragma once

#include "offline/offline_records.h"
#include "screens/record_list_model.h"
#include "screens/stored_music.h"

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace orvanta {

// What the downloads page lists, from the library's two maps: the saved playlists and the
// single tracks (stored tracks that no saved playlist owns), each newest first, and every
// stored track newest first for "play all".
struct StoredLists
{
    QList<OfflineTrack> tracks;
    QList<OfflinePlaylist> playlists;
    QList<OfflineTrack> singles;

    static StoredLists of(const OfflineTrackMap &downloaded, const OfflinePlaylistMap &saved);
    // The rows shown: playlist tiles, the heading when there are both kinds, single tracks.
    // Nothing at all while no track is stored.
    QList<StoredEntry> entries() const;
};

// Everything the offline library holds: plays it, opens a saved playlist, removes stored
// copies, and shows the disk space taken (measured on opening and after each removal here).
class DownloadsModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(orvanta::RecordListModel *entries READ entries CONSTANT)
    Q_PROPERTY(int storedCount READ storedCount NOTIFY listsChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY listsChanged)
    // "Занято 12.0 МБ. Крестик удаляет …"
    Q_PROPERTY(QString footerText READ footerText NOTIFY totalBytesChanged)
    Q_PROPERTY(qint64 totalBytes READ totalBytes NOTIFY totalBytesChanged)
    Q_PROPERTY(QString currentTrackId READ currentTrackId NOTIFY currentTrackIdChanged)

public:
    explicit DownloadsModel(QObject *parent = nullptr);

    RecordListModel *entries() const { return m_entries; }
    int storedCount() const { return static_cast<int>(m_lists.tracks.size()); }
    QString countText() const { return stored::countText(storedCount()); }
    QString footerText() const;
    qint64 totalBytes() const { return m_totalBytes; }
    QString currentTrackId() const { return m_currentTrackId; }

    // Every stored track from the first.
    Q_INVOKABLE void playAll();
    // A track row plays the single tracks from its own; a playlist row plays the playlist's
    // stored tracks in its order (nothing when none is left).
    Q_INVOKABLE void play(int row);
    QCoro::Task<void> playTask(int row);
    // Opens the saved playlist of `row`.
    Q_INVOKABLE void open(int row);
    // A track row: deletes the stored copy whoever owns it. A playlist row: asks, then removes
    // the saved playlist and its claim on its tracks.
    Q_INVOKABLE void remove(int row);
    QCoro::Task<void> removeTask(int row);
    // Asks, stops the player and deletes every stored file.
    Q_INVOKABLE void clearAll();
    QCoro::Task<void> clearAllTask();
    // Measures the disk space again: on opening, after each removal here, and each time the
    // page is shown again (a wide layout keeps its pages alive for the whole session).
    Q_INVOKABLE void measure();
    QCoro::Task<void> refresh();

Q_SIGNALS:
    void listsChanged();
    void totalBytesChanged();
    void currentTrackIdChanged();

private:
    void redraw();
    void followPlayer();
    const OfflinePlaylist *playlistAt(int row) const;

    StoredLists m_lists;
    RecordListModel *m_entries;
    qint64 m_totalBytes = 0;
    QString m_currentTrackId;
};

} // namespace orvanta
