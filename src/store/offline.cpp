#include "store/offline.h"

#include "store/app_paths.h"
#include "store/atomic_file.h"
#include "store/preferences.h"
#include "store/store_log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <stdexcept>

namespace orvanta {

Offline &Offline::instance()
{
    static Offline *offline = new Offline; // lives for the whole process
    return *offline;
}

QCoro::Task<void> Offline::init()
{
    co_await init(AppPaths::appSupportDir());
}

QCoro::Task<void> Offline::init(QString support)
{
    auto &self = instance();
    self.assignMixMode(Preferences::value(PrefKey::mixMode, QStringLiteral("auto")).toString());

    // Without it the folders below would be made and removed at the root of the file system.
    if (support.isEmpty())
        throw std::runtime_error("no application-support directory");
    const QString cacheDir = support + QStringLiteral("/json_cache");
    self.m_cacheDir = cacheDir;
    if (!QDir().mkpath(cacheDir))
        throw std::runtime_error("cannot create the response cache directory");

    purgeLegacyAudioCache(support);
    Preferences::remove(PrefKey::legacyCacheAudio);
    co_return;
}

void Offline::purgeLegacyAudioCache(const QString &appSupportDir)
{
    QDir legacy(appSupportDir + QStringLiteral("/audio_cache"));
    if (legacy.exists())
        legacy.removeRecursively(); // failures are of no consequence
}

QString Offline::fileNameOf(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (QChar c : name) {
        const char16_t u = c.unicode();
        // Upper case is escaped: names differing in case only would share a file on Windows.
        const bool keep = (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-';
        if (keep)
            out.append(c);
        else
            out.append(u'_' + QStringLiteral("%1").arg(unsigned(u), 4, 16, QChar(u'0')));
    }
    // File names stop at 255 bytes. "_h" never starts an escape ("h" is not a hex digit).
    constexpr qsizetype kLongest = 200;
    if (out.size() > kLongest) {
        const QByteArray digest = QCryptographicHash::hash(name.toUtf8(),
                                                           QCryptographicHash::Sha256);
        out = QStringLiteral("_h") + QString::fromLatin1(digest.toHex());
    }
    return out;
}

void Offline::setCacheScope(const QString &scope)
{
    instance().m_cacheScope = fileNameOf(scope);
}

std::optional<QString> Offline::jsonFile(const QString &name)
{
    const auto &self = instance();
    if (self.m_cacheDir.isEmpty())
        return std::nullopt;
    // Neither part holds "~", so "scope~name" splits one way only.
    const QString scoped = self.m_cacheScope.isEmpty()
                               ? fileNameOf(name)
                               : self.m_cacheScope + u'~' + fileNameOf(name);
    return self.m_cacheDir + u'/' + scoped + QStringLiteral(".json");
}

std::optional<nlohmann::json> Offline::readJson(const QString &name)
{
    const auto path = jsonFile(name);
    if (!path)
        return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // The parser rejects malformed UTF-8 as well as malformed JSON.
    auto value = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

void Offline::clearCache()
{
    const auto &dir = instance().m_cacheDir;
    if (dir.isEmpty())
        return;
    const auto files = QDir(dir).entryList({QStringLiteral("*.json")}, QDir::Files);
    for (const auto &name : files) {
        if (!QFile::remove(dir + u'/' + name))
            qCWarning(lcStore) << "response cache" << name << "not removed at sign-out";
    }
}

QCoro::Task<void> Offline::saveJson(const QString &name, const QByteArray &body)
{
    const auto path = jsonFile(name);
    if (!path)
        co_return;
    if (QString why; !writeFileAtomically(*path, body, &why))
        qCWarning(lcStore) << "response cache" << name << "not saved:" << why;
    co_return;
}

QCoro::Task<void> Offline::setMixMode(const QString &mode)
{
    instance().assignMixMode(mode);
    Preferences::setValue(PrefKey::mixMode, mode);
    co_return;
}

void Offline::assignMixMode(const QString &mode)
{
    if (m_mixMode == mode)
        return;
    m_mixMode = mode;
    Q_EMIT mixModeChanged();
}

} // namespace orvanta
