#include "store/secure_store.h"

#include "store/later_ptr.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

namespace orvanta {

namespace {

const QString kService = QStringLiteral("Orvanta");
constexpr std::chrono::seconds kJobTimeLimit{5};

CredentialStore::Status statusOf(const QKeychain::Job &job)
{
    switch (job.error()) {
    case QKeychain::NoError: return CredentialStore::Status::Ok;
    case QKeychain::EntryNotFound: return CredentialStore::Status::NotFound;
    default: return CredentialStore::Status::Unavailable;
    }
}

QCoro::Task<CredentialStore::Status> runJob(QKeychain::Job *job)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    // A keychain that never answers (a prompt nobody sees, a hung service) must not hold the
    // caller: the secret then stays in memory only.
    const auto finished = co_await qCoro(job, &QKeychain::Job::finished, kJobTimeLimit);
    if (!finished)
        co_return CredentialStore::Status::Unavailable;
    co_return statusOf(*job);
}

} // namespace

QCoro::Task<CredentialStore::ReadResult> KeychainStore::read(QString key)
{
    LaterPtr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(kService));
    job->setKey(key);
    const auto status = co_await runJob(job.get());
    ReadResult result{status, {}};
    if (result.status == Status::Ok)
        result.value = job->textData();
    co_return result;
}

QCoro::Task<CredentialStore::Status> KeychainStore::write(QString key, QString value)
{
    LaterPtr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(kService));
    job->setKey(key);
    job->setTextData(value);
    co_return co_await runJob(job.get());
}

QCoro::Task<CredentialStore::Status> KeychainStore::remove(QString key)
{
    LaterPtr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(kService));
    job->setKey(key);
    const auto status = co_await runJob(job.get());
    // Removing what is not there is what the caller wanted.
    co_return status == Status::NotFound ? Status::Ok : status;
}

namespace SecureStore {

namespace {
std::unique_ptr<CredentialStore> &slot()
{
    static std::unique_ptr<CredentialStore> store = std::make_unique<KeychainStore>();
    return store;
}
} // namespace

CredentialStore &instance()
{
    return *slot();
}

void setInstance(std::unique_ptr<CredentialStore> store)
{
    slot() = std::move(store);
}

} // namespace SecureStore

} // namespace orvanta
