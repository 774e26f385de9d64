#pragma once

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvanta {

// The full-size player's seek bar and mode toggles over the player's published state. A drag
// of the seek bar only moves what is shown; the player seeks once, when it is let go.
class NowPlayingModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // The current item's length in milliseconds; 0 when unknown (the seek bar is disabled).
    Q_PROPERTY(int durationMs READ durationMs NOTIFY itemChanged)
    // The header's text: the item's album (its genre, or the product name) in upper case.
    Q_PROPERTY(QString header READ header NOTIFY itemChanged)
    // Where the thumb stands: the held drag value, or the position limited to the length.
    Q_PROPERTY(int shownMs READ shownMs NOTIFY shownChanged)
    Q_PROPERTY(bool dragging READ dragging NOTIFY shownChanged)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY shownChanged)
    Q_PROPERTY(QString lengthText READ lengthText NOTIFY itemChanged)
    Q_PROPERTY(bool shuffle READ shuffle NOTIFY modesChanged)
    Q_PROPERTY(bool repeatOne READ repeatOne NOTIFY modesChanged)

public:
    explicit NowPlayingModel(QObject *parent = nullptr);

    int durationMs() const;
    QString header() const;
    int shownMs() const;
    bool dragging() const { return m_dragValue.has_value(); }
    QString elapsedText() const;
    QString lengthText() const;
    bool shuffle() const { return m_shuffle; }
    bool repeatOne() const { return m_repeatOne; }

    // The thumb is held at `positionMs`; nothing reaches the player.
    Q_INVOKABLE void drag(double positionMs);
    // The drag ends: one seek to the held value, rounded to the millisecond.
    Q_INVOKABLE void release();
    // A click on the track (or a keyboard or accessibility step): one seek at once.
    Q_INVOKABLE void seekTo(double positionMs);

    Q_INVOKABLE void toggleShuffle();
    QCoro::Task<void> toggleShuffleTask();
    Q_INVOKABLE void toggleRepeat();
    QCoro::Task<void> toggleRepeatTask();

Q_SIGNALS:
    void itemChanged();
    void shownChanged();
    void modesChanged();

private:
    // The toggles show the modes as read when the item changed or after their own presses.
    void readModes();

    std::optional<double> m_dragValue;
    bool m_shuffle = false;
    bool m_repeatOne = false;
};

} // namespace orvanta
