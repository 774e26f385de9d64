#pragma once

#include "api/records.h"
#include "screens/record_list_model.h"
#include "screens/screen_model.h"

#include <QCoroTask>
#include <QtQml/qqmlregistration.h>

namespace orvanta {

// Queues `tracks` from `index` and plays; nothing without a player or outside the list.
QCoro::Task<void> playTracks(QList<Track> tracks, int index);

// The model of a screen whose body is a list of tracks: any row plays the shown tracks from it,
// the row of the track now playing is marked, and the whole list plays in order or shuffled.
class TrackListModel : public orvanta::ScreenModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the base of the track list models")
    Q_PROPERTY(orvanta::RecordListModel *tracks READ tracks CONSTANT)
    // The catalogue id of the track now playing; empty when nothing is queued.
    Q_PROPERTY(QString currentTrackId READ currentTrackId NOTIFY currentTrackIdChanged)

public:
    explicit TrackListModel(QObject *parent = nullptr);

    RecordListModel *tracks() const { return m_tracks; }
    QString currentTrackId() const { return m_currentTrackId; }

    // Starts a new load and returns its generation (see loadFinished); the list shown so far
    // stays until it finishes.
    Q_INVOKABLE virtual int reload() = 0;

    // Queues the shown tracks from `index` and plays.
    Q_INVOKABLE void play(int index);
    QCoro::Task<void> playTask(int index);
    // Shuffle off, the shown tracks from the first, play.
    Q_INVOKABLE void playAll();
    QCoro::Task<void> playAllTask();
    // The shown tracks from the first, shuffle on, play.
    Q_INVOKABLE void shuffleAll();
    QCoro::Task<void> shuffleAllTask();

Q_SIGNALS:
    void currentTrackIdChanged();

protected:
    void showTracks(const QList<Track> &tracks);

private:
    void followPlayer();

    RecordListModel *m_tracks;
    QString m_currentTrackId;
};

} // namespace orvanta
