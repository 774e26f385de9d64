/*
 * Looks for the identifier in memory, then in the preferences, and makes and stores a new one only
 * when both are empty.
 */
#include "store/device.h"

#include "store/preferences.h"

#include <QByteArray>
#include <QRandomGenerator>

namespace orvanta {

namespace {
QString &cached()
{
    static QString id;
    return id;
}
} // namespace

QCoro::Task<QString> DeviceId::get()
{
    if (!cached().isEmpty())
        co_return cached();
    QString id = Preferences::value(PrefKey::deviceId).toString();
    if (id.isEmpty()) {
        id = random();
        Preferences::setValue(PrefKey::deviceId, id);
    }
    cached() = id;
    co_return id;
}

QString DeviceId::random()
{
    // The loop below fills every byte. 16 bytes encode to 22 characters without padding, so the
    // result has 26.
    QByteArray bytes(16, Qt::Uninitialized);
    auto *rng = QRandomGenerator::system();
    for (auto &b : bytes)
        b = static_cast<char>(rng->bounded(256));
    return QStringLiteral("app-")
           + QString::fromLatin1(
               bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

void DeviceId::forgetCached()
{
    cached().clear();
}

} // namespace orvanta
