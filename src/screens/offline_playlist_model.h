#pragma once

#include "offline/offline_records.h"
#include "screens/record_list_model.h"
#include "screens/stored_music.h"

#include <QCoroTask>
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace orvanta {

// One saved playlist's stored tracks: plays them and takes one of them out of the playlist.
// Name and cover are the record's the screen was opened with; the rows follow the library
// (every stored id the playlist lists, whoever owns it).
class OfflinePlaylistModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant playlist READ playlist WRITE setPlaylist NOTIFY playlistChanged)
    Q_PROPERTY(QString name READ name NOTIFY playlistChanged)
    Q_PROPERTY(QString coverUrl READ coverUrl NOTIFY playlistChanged)
    // StoredEntry rows of the listed tracks, in the playlist's order.
    Q_PROPERTY(orvanta::RecordListModel *tracks READ tracks CONSTANT)
    // The count and size of the listed tracks: "3 трека · 9.0 МБ".
    Q_PROPERTY(QString summary READ summary NOTIFY summaryChanged)
    Q_PROPERTY(QString currentTrackId READ currentTrackId NOTIFY currentTrackIdChanged)

public:
    explicit OfflinePlaylistModel(QObject *parent = nullptr);

    QVariant playlist() const { return QVariant::fromValue(m_playlist); }
    void setPlaylist(const QVariant &playlist);
    QString name() const { return m_playlist.name; }
    QString coverUrl() const { return m_playlist.coverUrlText(); }
    RecordListModel *tracks() const { return m_tracks; }
    QString summary() const { return m_summary; }
    QString currentTrackId() const { return m_currentTrackId; }

    // Plays the listed tracks from `row`.
    Q_INVOKABLE void play(int row);
    QCoro::Task<void> playTask(int row);
    // Takes the track of `row` out of the playlist: its row goes at once, its file only when
    // no other owner remains. Asks to close once nothing of the playlist is listed any more.
    Q_INVOKABLE void removeOne(int row);
    QCoro::Task<void> removeOneTask(int row);

Q_SIGNALS:
    void playlistChanged();
    void summaryChanged();
    void currentTrackIdChanged();
    void closeRequested();

private:
    void redraw();
    void followPlayer();

    OfflinePlaylist m_playlist;
    QList<OfflineTrack> m_listed;
    RecordListModel *m_tracks;
    QString m_summary;
    QString m_currentTrackId;
};

} // namespace orvanta
