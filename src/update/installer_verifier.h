#pragma once

#include "update/code_signature.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace orvanta {

// Decides whether a downloaded installer may be started: its code signature must be valid and
// name the expected publisher. verify() blocks while it reads and hashes the file; it is called
// on a worker thread, so an implementation keeps no mutable state.
class InstallerVerifier
{
public:
    virtual ~InstallerVerifier() = default;
    virtual codesign::Verdict verify(const QString &installer) const = 0;
    // The signature is a file of its own, fetched from the installer's address followed by
    // this suffix and stored beside the installer under the same suffix; empty when the
    // installer carries its signature inside.
    virtual QString detachedSuffix() const { return {}; }
};

// The portable verifier: Authenticode inside a PE file, or a detached CMS signature in DER.
class OpenSslVerifier final : public InstallerVerifier
{
public:
    enum class Kind { Authenticode, DetachedCms };
    // `anchorFiles`: PEM files of the only anchors trusted (see codesign::TrustPolicy).
    OpenSslVerifier(Kind kind, const QString &publisher, const QStringList &anchorFiles);

    codesign::Verdict verify(const QString &installer) const override;
    QString detachedSuffix() const override;

    // A detached signature larger than this is refused unread.
    static constexpr qint64 maxSignatureBytes = 1024 * 1024;

private:
    Kind m_kind;
    std::shared_ptr<const codesign::TrustPolicy> m_policy;
};

// What this system runs: WinVerifyTrust on Windows, a detached CMS signature elsewhere.
std::unique_ptr<InstallerVerifier> makePlatformVerifier(const QString &publisher,
                                                        const QStringList &anchorFiles);

} // namespace orvanta
