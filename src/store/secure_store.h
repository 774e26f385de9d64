#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace QKeychain {
class Job;
} // namespace QKeychain

namespace orvanta {

// The platform's protected per-user credential storage. Reads and writes are asynchronous and
// never raise: an unreachable store reports `Unavailable` so callers keep the secret in memory.
class CredentialStore
{
public:
    enum class Status { Ok, NotFound, Unavailable };
    struct ReadResult
    {
        Status status = Status::NotFound;
        QString value;
    };

    virtual ~CredentialStore() = default;
    virtual QCoro::Task<ReadResult> read(QString key) = 0;
    virtual QCoro::Task<Status> write(QString key, QString value) = 0;
    virtual QCoro::Task<Status> remove(QString key) = 0;

    // The process-wide credential store; the keychain unless a test installed another.
    static CredentialStore &instance();
    static void setInstance(std::unique_ptr<CredentialStore> store);
};

// The system keychain (Secret Service on Linux, Credential Manager on Windows). Never falls back
// to storing the secret in clear text. A job that takes longer than the time limit (a prompt
// nobody answers) counts as Unavailable but runs on: it is deleted only once it has finished.
class KeychainStore final : public CredentialStore
{
public:
    // Hands a job to the keychain; tests put a back end of their own here.
    using Starter = std::function<void(QKeychain::Job *)>;
    explicit KeychainStore(std::chrono::milliseconds timeLimit = std::chrono::seconds(5),
                           Starter start = {});

    QCoro::Task<ReadResult> read(QString key) override;
    QCoro::Task<Status> write(QString key, QString value) override;
    QCoro::Task<Status> remove(QString key) override;

private:
    QCoro::Task<ReadResult> run(QKeychain::Job *job);

    std::chrono::milliseconds m_timeLimit;
    Starter m_start;
};

} // namespace orvanta
