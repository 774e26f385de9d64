#pragma once

#include "store/secure_store.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <string>

namespace orvanta::testing {

// A private application-support directory and preference store for one test: XDG_DATA_HOME and
// XDG_CONFIG_HOME point into a fresh temporary directory until the object is destroyed.
class TempAppDirs
{
public:
    TempAppDirs();
    ~TempAppDirs();

    QString root() const { return m_dir.path(); }
    QString appSupportDir() const;
    QString configDir() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_oldData;
    QByteArray m_oldConfig;
};

// A credential store held in memory, optionally unreachable, for tests that must not touch the
// user's keychain.
class MemoryCredentialStore final : public CredentialStore
{
public:
    QCoro::Task<ReadResult> read(QString key) override;
    QCoro::Task<Status> write(QString key, QString value) override;
    QCoro::Task<Status> remove(QString key) override;

    std::map<QString, QString> entries;
    bool reachable = true;
};

// Installs a fresh MemoryCredentialStore as the process-wide store and returns it.
MemoryCredentialStore &installMemoryCredentialStore();

// A body of `size` bytes whose content shifts with the offset, so a byte out of place shows.
std::string patternBody(std::size_t size);

// The whole content of a file; empty when it cannot be read.
QByteArray readBytes(const QString &path);

} // namespace orvanta::testing
