#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace orvanta {

// The response cache (last good body of each cacheable service answer), the transition mode and
// the start-up clean-up of legacy data. One process-wide instance behind static calls.
class Offline : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString mixMode READ mixMode NOTIFY mixModeChanged)

public:
    static Offline &instance();

    // Restores the transition mode, prepares the cache directory and removes legacy data.
    // Throws when the cache directory cannot be created, or when there is no
    // application-support directory to create it in.
    static QCoro::Task<void> init();
    // The same in a given application-support directory.
    static QCoro::Task<void> init(QString appSupportDir);

    // The cached object for a cache name, or nothing (no file, unreadable, not a JSON object).
    static std::optional<nlohmann::json> readJson(const QString &name);
    // Replaces the cached body for a cache name atomically; never fails.
    static QCoro::Task<void> saveJson(const QString &name, const QByteArray &body);

    // Removes every cached answer: they belong to the account that was signed in.
    static void clearCache();
    // Whose answers the cache holds from now on (a key derived from the session, not a secret):
    // an answer cached for one session is never read in another.
    static void setCacheScope(const QString &scope);

    // A cache name as a file name: lower-case letters, digits and "-" kept, every other UTF-16
    // unit written as "_" and four hex digits, so two names never share a file (not even on a
    // file system that ignores case); very long names are hashed.
    static QString fileNameOf(const QString &name);
    // The cache file for a name in the current scope, or nothing before init.
    static std::optional<QString> jsonFile(const QString &name);

    QString mixMode() const { return m_mixMode; }
    static QCoro::Task<void> setMixMode(const QString &mode);

Q_SIGNALS:
    void mixModeChanged();

private:
    Offline() = default;
    static void purgeLegacyAudioCache(const QString &appSupportDir);
    void assignMixMode(const QString &mode);

    QString m_cacheDir;
    QString m_cacheScope;
    QString m_mixMode = QStringLiteral("auto");
};

} // namespace orvanta
