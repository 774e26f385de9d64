/*
 * Turns an installer's path into a verdict by mapping the file and passing its bytes to the
 * Authenticode or detached-signature check, as the kind chosen at construction decides. The trust
 * policy is built once in the constructor and only read afterwards, so verify() calls share it
 * without changing it. File-level failures become verdicts here, before any cryptography runs.
 */
#include "update/installer_verifier.h"

#include "update/update_log.h"

#include <QFile>

#include <vector>

namespace orvanta {

namespace {

std::vector<std::string> toStd(const QStringList &files)
{
    std::vector<std::string> result;
    for (const auto &file : files)
        result.push_back(QFile::encodeName(file).toStdString());
    return result;
}

// The file's bytes as a view: mapped, so a large installer is paged in, not copied.
class MappedFile
{
public:
    // A failed open, an empty file and a failed mapping all leave m_data null, which ok() reports.
    explicit MappedFile(const QString &path)
        : m_file(path)
    {
        if (!m_file.open(QIODevice::ReadOnly))
            return;
        m_size = m_file.size();
        m_data = m_size > 0 ? m_file.map(0, m_size) : nullptr;
    }
    bool ok() const { return m_data != nullptr; }
    // The view is valid only while this object lives, since destroying m_file unmaps the memory.
    codesign::Bytes bytes() const { return {m_data, std::size_t(m_size)}; }

private:
    QFile m_file;
    uchar *m_data = nullptr;
    qint64 m_size = 0;
};

} // namespace

OpenSslVerifier::OpenSslVerifier(Kind kind, const QString &publisher,
                                 const QStringList &anchorFiles)
    : m_kind(kind)
    , m_policy(std::make_shared<codesign::TrustPolicy>(publisher.toStdString(), toStd(anchorFiles)))
{
    // Neither case stops construction; without anchors, no chain can be completed, so verify()
    // never returns Valid.
    if (!m_policy->anchorsLoaded())
        qCWarning(lcUpdate) << "a trust anchor file could not be read:" << anchorFiles;
    else if (m_policy->anchorCount() == 0)
        qCInfo(lcUpdate) << "no update trust anchors configured: every installer is refused";
}

QString OpenSslVerifier::detachedSuffix() const
{
    return m_kind == Kind::DetachedCms ? QStringLiteral(".p7s") : QString();
}

codesign::Verdict OpenSslVerifier::verify(const QString &installer) const
{
    const MappedFile file(installer);
    if (!file.ok())
        return codesign::Verdict::Malformed;
    if (m_kind == Kind::Authenticode)
        return codesign::verifyAuthenticode(file.bytes(), *m_policy);

    // For "setup.run" this opens "setup.run.p7s"; failing to open it counts as unsigned, not
    // malformed.
    QFile signature(installer + detachedSuffix());
    if (!signature.open(QIODevice::ReadOnly))
        return codesign::Verdict::Unsigned;
    // Checked before readAll() so an oversized file is never loaded; exactly 1048576 bytes still
    // passes.
    if (signature.size() > maxSignatureBytes)
        return codesign::Verdict::Malformed;
    const QByteArray der = signature.readAll();
    return codesign::verifyDetached(
        file.bytes(),
        codesign::Bytes(reinterpret_cast<const unsigned char *>(der.constData()),
                        std::size_t(der.size())),
        *m_policy);
}

#ifndef Q_OS_WIN
std::unique_ptr<InstallerVerifier> makePlatformVerifier(const QString &publisher,
                                                        const QStringList &anchorFiles)
{
    return std::make_unique<OpenSslVerifier>(OpenSslVerifier::Kind::DetachedCms, publisher,
                                             anchorFiles);
}
#endif

} // namespace orvanta
