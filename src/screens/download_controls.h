#pragma once

#include "api/records.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace orvanta {

// The state behind a playlist's download button: stores the whole list one track after another
// (the playlist becomes an owner of each), removes it, or asks a running batch to stop. It
// follows the offline library, so a track stored or removed anywhere redraws it.
class PlaylistDownload : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the playlist screen")
    Q_PROPERTY(bool downloading READ downloading NOTIFY changed)
    Q_PROPERTY(int doneCount READ doneCount NOTIFY changed)
    Q_PROPERTY(int total READ total NOTIFY changed)
    Q_PROPERTY(int storedCount READ storedCount NOTIFY changed)
    Q_PROPERTY(bool allStored READ allStored NOTIFY changed)
    // The progress label while downloading ("3 из 10") and the tooltip otherwise.
    Q_PROPERTY(QString label READ label NOTIFY changed)
    Q_PROPERTY(QString tip READ tip NOTIFY changed)

public:
    explicit PlaylistDownload(QObject *parent = nullptr);

    void setPlaylist(const Playlist &playlist) { m_playlist = playlist; }
    void setTracks(const QList<Track> &tracks);

    bool downloading() const { return m_downloading; }
    int doneCount() const { return m_done; }
    int total() const { return static_cast<int>(m_tracks.size()); }
    int storedCount() const;
    bool allStored() const { return !m_tracks.isEmpty() && storedCount() == total(); }
    QString label() const;
    QString tip() const;

    // What a press does in the current state: stop, remove or download.
    Q_INVOKABLE void press();
    // Asks, then stores every track of the list and records the playlist as saved. Clearing
    // the library or ending the session (sign-out) ends it at once, without a record or a
    // notice.
    QCoro::Task<void> start();
    // A saved playlist gives up its claim on its tracks. Otherwise, after a question, the copies
    // of its tracks go, except those a saved playlist owns.
    QCoro::Task<void> removeAll();

    // The dialog's text for `missing` tracks not stored yet.
    static QString confirmationText(int missing);

Q_SIGNALS:
    void changed();
    // A batch or a removal has finished.
    void finished();

private:
    Playlist m_playlist;
    QList<Track> m_tracks;
    bool m_downloading = false;
    bool m_stopRequested = false;
    bool m_cancelled = false; // the library was cleared or the session ended during the batch
    int m_done = 0;
};

// The state behind one track row's download control: stored or not, busy while its own download
// (or a batch's download of this track) runs.
class TrackDownload : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant track READ track WRITE setTrack NOTIFY trackChanged)
    Q_PROPERTY(bool stored READ stored NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString tip READ tip NOTIFY changed)

public:
    explicit TrackDownload(QObject *parent = nullptr);

    QVariant track() const { return QVariant::fromValue(m_track); }
    void setTrack(const QVariant &track);
    bool stored() const;
    bool busy() const;
    QString tip() const;

    // Removes the stored copy (whoever owns it) or downloads the track for itself. A download
    // ended by clearing the library (sign-out among others) is no failure to report.
    Q_INVOKABLE void toggle();
    QCoro::Task<void> toggleTask();

Q_SIGNALS:
    void trackChanged();
    void changed();

private:
    Track m_track;
    bool m_busy = false;
    bool m_cancelled = false; // the library was cleared during its download
};

} // namespace orvanta
