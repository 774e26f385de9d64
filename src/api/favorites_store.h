#pragma once

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

namespace orvanta {

// The one in-memory record of the tracks the user likes, so every heart agrees and a like
// shows at once. Notifies `changed` after every change.
class FavoritesStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    // Grows with every change; bindings that call contains() depend on it to re-evaluate.
    Q_PROPERTY(int revision READ revision NOTIFY changed)

public:
    static FavoritesStore &instance();

    bool loaded() const { return m_loaded; }
    int revision() const { return m_revision; }
    Q_INVOKABLE bool contains(const QString &trackId) const { return m_ids.contains(trackId); }

    // Fetches the liked tracks unless already loaded (or forced). Never fails.
    QCoro::Task<void> load(bool force = false);
    // Flips the like at once, then follows the service's answer. Never fails.
    QCoro::Task<void> toggle(QString trackId);
    Q_INVOKABLE void clear();

    // For QML: start a toggle or a load without waiting for it.
    Q_INVOKABLE void toggleLater(const QString &trackId);
    Q_INVOKABLE void loadLater(bool force = false);

Q_SIGNALS:
    void changed();
    // The service has answered that `trackId` is now liked (a new like, not a load).
    void likeConfirmed(const QString &trackId);

private:
    FavoritesStore() = default;
    void notify();

    QSet<QString> m_ids;
    bool m_loaded = false;
    int m_revision = 0;
};

} // namespace orvanta
