#pragma once

#include "api/records.h"
#include "screens/download_controls.h"
#include "screens/track_list_model.h"

#include <QCoroTask>
#include <QtQml/qqmlregistration.h>

namespace orvanta {

// One playlist: its tracks, playback from any of them, its download button, and for the user's
// own playlist the edits (reorder, remove, add, rename, delete). Edits change the shown rows at
// once and put them back when the service refuses; every success reloads.
class PlaylistDetailModel : public orvanta::TrackListModel
{
    Q_OBJECT
    QML_ELEMENT
    // The record the screen was opened with; its cover and ownership hold for the screen's life.
    Q_PROPERTY(QVariant playlist READ playlist WRITE setPlaylist NOTIFY playlistChanged)
    Q_PROPERTY(bool isOwn READ isOwn NOTIFY playlistChanged)
    Q_PROPERTY(QString coverUrl READ coverUrl NOTIFY playlistChanged)
    // The name as the latest load has it (the opening record's until then).
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(bool hasData READ hasData NOTIFY hasDataChanged)
    Q_PROPERTY(orvanta::PlaylistDownload *download READ download CONSTANT)
    // An edit went through: whoever lists playlists should load them again.
    Q_PROPERTY(bool edited READ edited NOTIFY editedChanged)

public:
    explicit PlaylistDetailModel(QObject *parent = nullptr);

    QVariant playlist() const { return QVariant::fromValue(m_playlist); }
    void setPlaylist(const QVariant &playlist);
    bool isOwn() const { return m_playlist.isOwn; }
    QString coverUrl() const { return m_playlist.coverUrlText(); }
    QString name() const { return m_name; }
    bool hasData() const { return m_hasData; }
    PlaylistDownload *download() const { return m_download; }
    bool edited() const { return m_edited; }

    int reload() override;
    QCoro::Task<void> reloadTask();

    // Own playlists only. `to` counts positions after the row has been taken out.
    Q_INVOKABLE void moveTrack(int from, int to);
    QCoro::Task<void> moveTrackTask(int from, int to);
    Q_INVOKABLE void removeTrack(int row);
    QCoro::Task<void> removeTrackTask(int row);
    // Sends `name` trimmed; nothing when that is empty.
    Q_INVOKABLE void rename(const QString &name);
    QCoro::Task<void> renameTask(QString name);
    // Asks, deletes, and closes the screen saying so.
    Q_INVOKABLE void deletePlaylist();
    QCoro::Task<void> deletePlaylistTask();
    // Opens the add form with the loaded tracks marked as present; reloads when it added any.
    Q_INVOKABLE void addTracks();
    QCoro::Task<void> addTracksTask();

Q_SIGNALS:
    void playlistChanged();
    void nameChanged();
    void hasDataChanged();
    void editedChanged();
    // The screen should close with `result` (true: the playlist is gone).
    void closeRequested(const QVariant &result);

private:
    QCoro::Task<void> runLoad(int generation);
    void showLoaded(const QList<Track> &tracks);
    // After an accepted edit: marks the screen edited and shows the playlist as it is now.
    QCoro::Task<void> editAccepted();

    Playlist m_playlist;
    QString m_name;
    QList<Track> m_loaded; // as last loaded: what a refused edit goes back to
    bool m_hasData = false;
    bool m_edited = false;
    PlaylistDownload *m_download;
};

} // namespace orvanta
