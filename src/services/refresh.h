#pragma once

#include <QDateTime>
#include <QObject>

#include <functional>

namespace orvanta {

// The refresh tick: pages that show server data reload when it changes. Requests closer than
// 20 s to the last accepted one are dropped unless forced.
class AppRefresh : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int tick READ tick NOTIFY tickChanged)

public:
    static AppRefresh &instance();

    int tick() const { return m_tick; }
    Q_INVOKABLE void request(bool force = false);

    using Clock = std::function<QDateTime()>;
    void setClock(Clock clock) { m_clock = std::move(clock); }

    static constexpr qint64 minimumIntervalMs = 20'000;

Q_SIGNALS:
    void tickChanged();

private:
    AppRefresh() = default;

    int m_tick = 0;
    QDateTime m_last = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    Clock m_clock = [] { return QDateTime::currentDateTimeUtc(); };
};

} // namespace orvanta
