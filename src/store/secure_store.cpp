#include "store/secure_store.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

namespace orvanta {

namespace {

const QString kService = QStringLiteral("Orvanta");

CredentialStore::Status statusOf(const QKeychain::Job &job)
{
    switch (job.error()) {
    case QKeychain::NoError: return CredentialStore::Status::Ok;
    case QKeychain::EntryNotFound: return CredentialStore::Status::NotFound;
    default: return CredentialStore::Status::Unavailable;
    }
}

} // namespace

KeychainStore::KeychainStore(std::chrono::milliseconds timeLimit, Starter start)
    : m_timeLimit(timeLimit)
    , m_start(start ? std::move(start) : Starter([](QKeychain::Job *job) { job->start(); }))
{
}

QCoro::Task<CredentialStore::ReadResult> KeychainStore::run(QKeychain::Job *job)
{
    // The keychain may answer a job after we stopped waiting (libsecret calls it back from the
    // main loop once a prompt is answered), so only the job itself deletes it, after finishing.
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    auto result = std::make_shared<std::optional<ReadResult>>();
    QObject::connect(job, &QKeychain::Job::finished, job, [result](QKeychain::Job *done) {
        ReadResult answer{statusOf(*done), {}};
        if (const auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(done))
            answer.value = read->textData();
        *result = answer;
    });
    m_start(job);
    // A keychain that does not answer in time must not hold the caller: the secret then stays
    // in memory only.
    if (!*result)
        co_await qCoro(job, &QKeychain::Job::finished, m_timeLimit);
    co_return result->value_or(ReadResult{Status::Unavailable, {}});
}

QCoro::Task<CredentialStore::ReadResult> KeychainStore::read(QString key)
{
    auto *job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(key);
    auto result = co_await run(job);
    if (result.status != Status::Ok)
        result.value.clear();
    co_return result;
}

QCoro::Task<CredentialStore::Status> KeychainStore::write(QString key, QString value)
{
    auto *job = new QKeychain::WritePasswordJob(kService);
    job->setKey(key);
    job->setTextData(value);
    co_return (co_await run(job)).status;
}

QCoro::Task<CredentialStore::Status> KeychainStore::remove(QString key)
{
    auto *job = new QKeychain::DeletePasswordJob(kService);
    job->setKey(key);
    const auto status = (co_await run(job)).status;
    // Removing what is not there is what the caller wanted.
    co_return status == Status::NotFound ? Status::Ok : status;
}

namespace {
std::unique_ptr<CredentialStore> &storeSlot()
{
    static std::unique_ptr<CredentialStore> store = std::make_unique<KeychainStore>();
    return store;
}
} // namespace

CredentialStore &CredentialStore::instance()
{
    return *storeSlot();
}

void CredentialStore::setInstance(std::unique_ptr<CredentialStore> store)
{
    storeSlot() = std::move(store);
}

} // namespace orvanta
