#pragma once

#include "api/records.h"
#include "screens/record_list_model.h"
#include "screens/screen_model.h"

#include <QCoroTask>
#include <QDateTime>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace orvanta {

// The home page's data: loads the catalogue's home sections, reloads on the refresh tick and on
// request while keeping the last content, and starts playback of a collection or of tracks.
class HomeModel : public orvanta::ScreenModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasData READ hasData NOTIFY contentChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY contentChanged)
    Q_PROPERTY(QString greeting READ greeting NOTIFY greetingChanged)
    Q_PROPERTY(orvanta::RecordListModel *recent READ recent CONSTANT)
    Q_PROPERTY(orvanta::RecordListModel *myPlaylists READ myPlaylists CONSTANT)
    Q_PROPERTY(orvanta::RecordListModel *venueCollections READ venueCollections CONSTANT)
    Q_PROPERTY(orvanta::RecordListModel *moodCollections READ moodCollections CONSTANT)
    Q_PROPERTY(orvanta::RecordListModel *genres READ genres CONSTANT)
    Q_PROPERTY(orvanta::RecordListModel *popular READ popular CONSTANT)

public:
    using Clock = std::function<QDateTime()>;

    explicit HomeModel(QObject *parent = nullptr);

    bool hasData() const { return m_hasData; }
    // Nothing to show but recent tracks (or nothing at all).
    bool isEmpty() const;
    RecordListModel *recent() const { return m_recent; }
    RecordListModel *myPlaylists() const { return m_myPlaylists; }
    RecordListModel *venueCollections() const { return m_venue; }
    RecordListModel *moodCollections() const { return m_mood; }
    RecordListModel *genres() const { return m_genres; }
    RecordListModel *popular() const { return m_popular; }

    static QString greetingFor(int hour);
    // The greeting for the local time now; it changes by itself when the part of the day does.
    QString greeting() const { return m_greeting; }
    void setClock(Clock clock);

    // Starts a new load and returns its generation (see loadFinished); the old content stays
    // until it finishes.
    Q_INVOKABLE int reload();
    QCoro::Task<void> reloadTask();

    Q_INVOKABLE void playPlaylist(const QString &playlistId);
    QCoro::Task<void> playPlaylistTask(QString playlistId);
    // Plays the tracks of `list` (the recent or popular rows) from `index`.
    Q_INVOKABLE void playTracks(orvanta::RecordListModel *list, int index);
    QCoro::Task<void> playTracksTask(QList<Track> tracks, int index);

Q_SIGNALS:
    void contentChanged();
    void greetingChanged();

private:
    QCoro::Task<void> runLoad(int generation);
    void show(const HomeData &data);
    void updateGreeting();

    bool m_hasData = false;
    RecordListModel *m_recent;
    RecordListModel *m_myPlaylists;
    RecordListModel *m_venue;
    RecordListModel *m_mood;
    RecordListModel *m_genres;
    RecordListModel *m_popular;
    QString m_greeting;
    QTimer m_greetingTimer;
    Clock m_clock = [] { return QDateTime::currentDateTime(); };
};

} // namespace orvanta
