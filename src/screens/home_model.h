#pragma once

#include "api/records.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace orvanta {

// The home page's data: loads the catalogue's home sections, reloads on the refresh tick and on
// request while keeping the last content, and starts playback of a collection or of tracks.
class HomeModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(State state READ state NOTIFY changed)
    Q_PROPERTY(bool hasData READ hasData NOTIFY changed)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY changed)
    Q_PROPERTY(QVariantList recent READ recent NOTIFY changed)
    Q_PROPERTY(QVariantList myPlaylists READ myPlaylists NOTIFY changed)
    Q_PROPERTY(QVariantList venueCollections READ venueCollections NOTIFY changed)
    Q_PROPERTY(QVariantList moodCollections READ moodCollections NOTIFY changed)
    Q_PROPERTY(QVariantList genres READ genres NOTIFY changed)
    Q_PROPERTY(QVariantList popular READ popular NOTIFY changed)

public:
    enum class State { Loading, Failed, Done };
    Q_ENUM(State)

    explicit HomeModel(QObject *parent = nullptr);

    State state() const { return m_state; }
    bool hasData() const { return m_data.has_value(); }
    // Nothing to show but recent tracks (or nothing at all).
    bool isEmpty() const;
    QVariantList recent() const;
    QVariantList myPlaylists() const;
    QVariantList venueCollections() const;
    QVariantList moodCollections() const;
    QVariantList genres() const;
    QVariantList popular() const;

    static QString greetingFor(int hour);
    // The greeting for the local time now.
    Q_INVOKABLE QString greeting() const;
    using Clock = std::function<QDateTime()>;
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // Starts a new load; the old content stays until it finishes. Returns the load's
    // generation, which `reloaded` names when it has finished.
    Q_INVOKABLE int reload();
    QCoro::Task<void> reloadTask();

    Q_INVOKABLE void playPlaylist(const QString &playlistId);
    QCoro::Task<void> playPlaylistTask(QString playlistId);
    // `section` is "recent" or "popular".
    Q_INVOKABLE void playTracks(const QString &section, int index);
    QCoro::Task<void> playTracksTask(QList<Track> tracks, int index);

Q_SIGNALS:
    void changed();
    // The service no longer accepts the session: the page leads to the sign-in screen.
    void sessionExpired();
    // The load of `generation` has finished (loads may finish out of order).
    void reloaded(int generation);

private:
    std::optional<HomeData> m_data;
    State m_state = State::Loading;
    int m_generation = 0;
    Clock m_clock = [] { return QDateTime::currentDateTime(); };
};

} // namespace orvanta
