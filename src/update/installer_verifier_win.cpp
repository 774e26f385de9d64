// WinVerifyTrust for the installer on Windows, with the same publisher comparison as the
// portable verifier. Extra anchors come from the system's store there, not from a file.

#include "update/installer_verifier.h"

#ifdef Q_OS_WIN

#include "update/update_log.h"

#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

namespace orvanta {

namespace {

// Tries the simple display name first and the organization attribute second; either one matching
// is enough. The comparison is exact and case-sensitive, so "Example" does not match "EXAMPLE".
bool namesPublisher(PCCERT_CONTEXT cert, const QString &publisher)
{
    for (const DWORD type : {CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ATTR_TYPE}) {
        void *attribute = type == CERT_NAME_ATTR_TYPE ? (void *)szOID_ORGANIZATION_NAME : nullptr;
        wchar_t name[512] = {};
        // The returned length counts the terminating null, so 1 means that the certificate has no
        // such name, and that empty result is not compared.
        if (CertGetNameStringW(cert, type, 0, attribute, name, 512) > 1
            && QString::fromWCharArray(name) == publisher)
            return true;
    }
    return false;
}

class WinTrustVerifier final : public InstallerVerifier
{
public:
    explicit WinTrustVerifier(QString publisher)
        : m_publisher(std::move(publisher))
    {
    }

    codesign::Verdict verify(const QString &installer) const override
    {
        // Must outlive both WinVerifyTrust calls, because the file structure holds only a pointer
        // into this string.
        const std::wstring path = installer.toStdWString();
        WINTRUST_FILE_INFO file = {};
        file.cbStruct = sizeof(file);
        file.pcwszFilePath = path.c_str();
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        WINTRUST_DATA data = {};
        data.cbStruct = sizeof(data);
        data.dwUIChoice = WTD_UI_NONE;
        data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
        data.dwUnionChoice = WTD_CHOICE_FILE;
        data.pFile = &file;
        // VERIFY leaves the provider state open in hWVTStateData so that the signer can be read
        // afterwards. The CLOSE call below releases it, so no branch in between may return.
        data.dwStateAction = WTD_STATEACTION_VERIFY;
        const LONG status = WinVerifyTrust(nullptr, &action, &data);

        // The starting value covers a trusted file whose signer or certificate cannot be read, as
        // well as a name that differs.
        codesign::Verdict verdict = codesign::Verdict::WrongPublisher;
        if (status == TRUST_E_NOSIGNATURE)
            verdict = codesign::Verdict::Unsigned;
        else if (status != ERROR_SUCCESS)
            verdict = codesign::Verdict::Untrusted;
        else if (CRYPT_PROVIDER_DATA *provider = WTHelperProvDataFromStateData(
                     data.hWVTStateData)) {
            CRYPT_PROVIDER_SGNR *signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
            CRYPT_PROVIDER_CERT *cert = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
            // An empty publisher never gives Valid. The certificate belongs to the open state, so
            // it has to be compared before the state is closed.
            if (cert && namesPublisher(cert->pCert, m_publisher) && !m_publisher.isEmpty())
                verdict = codesign::Verdict::Valid;
        }
        data.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(nullptr, &action, &data);
        return verdict;
    }

private:
    QString m_publisher;
};

} // namespace

std::unique_ptr<InstallerVerifier> makePlatformVerifier(const QString &publisher,
                                                        const QStringList &anchorFiles)
{
    if (!anchorFiles.isEmpty())
        qCInfo(lcUpdate) << "extra trust anchors come from the system's store on Windows";
    return std::make_unique<WinTrustVerifier>(publisher);
}

} // namespace orvanta

#endif
