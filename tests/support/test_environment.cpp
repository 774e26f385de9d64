/*
 * Isolates tests from the user's real data: application directories are redirected through
 * environment variables, and credentials live in a map in memory. The variables belong to the
 * whole process, so directory fixtures must be destroyed in reverse order of creation to restore
 * the right values.
 */
#include "test_environment.h"

#include "store/app_paths.h"

#include <QDir>

namespace orvanta::testing {

TempAppDirs::TempAppDirs()
    : m_oldData(qgetenv("XDG_DATA_HOME"))
    , m_oldConfig(qgetenv("XDG_CONFIG_HOME"))
{
    QDir(m_dir.path()).mkpath(QStringLiteral("data"));
    QDir(m_dir.path()).mkpath(QStringLiteral("config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/config")));
}

TempAppDirs::~TempAppDirs()
{
    auto restore = [](const char *name, const QByteArray &old) {
        // A null value means the variable was unset before, which differs from set but empty, so
        // it is removed again.
        if (old.isNull())
            qunsetenv(name);
        else
            qputenv(name, old);
    };
    restore("XDG_DATA_HOME", m_oldData);
    restore("XDG_CONFIG_HOME", m_oldConfig);
}

QString TempAppDirs::appSupportDir() const
{
    return AppPaths::appSupportDir();
}

QString TempAppDirs::configDir() const
{
    return m_dir.path() + QStringLiteral("/config");
}

QCoro::Task<CredentialStore::ReadResult> MemoryCredentialStore::read(QString key)
{
    if (!reachable)
        co_return ReadResult{Status::Unavailable, {}};
    const auto it = entries.find(key);
    if (it == entries.end())
        co_return ReadResult{Status::NotFound, {}};
    co_return ReadResult{Status::Ok, it->second};
}

QCoro::Task<CredentialStore::Status> MemoryCredentialStore::write(QString key, QString value)
{
    if (!reachable)
        co_return Status::Unavailable;
    entries[key] = value;
    co_return Status::Ok;
}

QCoro::Task<CredentialStore::Status> MemoryCredentialStore::remove(QString key)
{
    if (!reachable)
        co_return Status::Unavailable;
    entries.erase(key);
    co_return Status::Ok;
}

MemoryCredentialStore &installMemoryCredentialStore()
{
    auto store = std::make_unique<MemoryCredentialStore>();
    // Moving the unique_ptr leaves the object where it is, so this reference stays valid for as
    // long as the store exists.
    auto &ref = *store;
    CredentialStore::setInstance(std::move(store));
    return ref;
}

std::string patternBody(std::size_t size)
{
    std::string body(size, '\0');
    // The letters repeat every 26 bytes, but i / 1000 shifts them by one each thousand, so
    // misplaced blocks show up: index 0 gives 'a', index 1000 gives 7001 % 26 = 7, 'h'.
    for (std::size_t i = 0; i < size; ++i)
        body[i] = char('a' + (i * 7 + i / 1000) % 26);
    return body;
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace orvanta::testing
