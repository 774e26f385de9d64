#pragma once

// Code-signature checks of update installers on OpenSSL, runnable on every system: Authenticode
// for PE files and a detached CMS (PKCS#7, DER) signature for other installers. Both end in the
// same rules for the signer: one signature, a SHA-256 or SHA-1 digest, a chain to one of the
// configured anchors that no shipped revocation list revokes, the code-signing extended key
// usage on every certificate that limits its usages, and the expected publisher as one whole
// subject attribute. Nothing here
// depends on Qt, so the fuzz target builds it alone. Any thread; a TrustPolicy may be shared.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct x509_store_st;

namespace orvanta::codesign {

using Bytes = std::span<const unsigned char>;

enum class Verdict {
    Valid,
    Unsigned,           // no signature at all
    Malformed,          // headers, tables or DER that do not hold together
    UnsupportedDigest,  // a digest other than SHA-256 or SHA-1
    MultipleSignatures, // a second or nested signature, or several signers
    DigestMismatch,     // the file is not what was signed
    BadSignature,       // the signature does not verify
    Untrusted,          // no chain to a trust anchor (or an expired or revoked link)
    NotForCodeSigning,  // the signer lacks the code-signing usage
    WrongPublisher,     // signed by someone else
};
const char *describe(Verdict verdict);

// The trust anchors and the publisher a signature must name.
class TrustPolicy
{
public:
    // `anchorFiles`: PEM files of the only anchors trusted (a company's signing root, a test
    // CA), with any revocation lists inside them or beside them (the file's name + ".crl").
    // The system's TLS authorities are never trusted for code. A file that cannot be read is
    // reported by anchorsLoaded().
    TrustPolicy(std::string publisher, const std::vector<std::string> &anchorFiles);
    ~TrustPolicy();
    TrustPolicy(const TrustPolicy &) = delete;
    TrustPolicy &operator=(const TrustPolicy &) = delete;

    const std::string &publisher() const { return m_publisher; }
    bool anchorsLoaded() const { return m_anchorsLoaded; }
    int anchorCount() const { return m_anchorCount; }
    x509_store_st *store() const { return m_store; }

private:
    std::string m_publisher;
    x509_store_st *m_store = nullptr;
    bool m_anchorsLoaded = true;
    int m_anchorCount = 0;
};

// Where the parts of a PE file that Authenticode leaves out of its digest lie.
struct PeLayout
{
    std::size_t checksumOffset = 0;
    std::size_t certDirectoryOffset = 0; // the certificate table's data directory entry
    std::size_t certTableOffset = 0;     // 0 with certTableSize 0: not signed
    std::size_t certTableSize = 0;
};

// Reads the DOS, PE and optional headers (PE32 and PE32+) and the certificate table's entry.
// Nothing when the headers are truncated or inconsistent, or the table does not end the file.
std::optional<PeLayout> parsePe(Bytes file);

// The Authenticode digest: the whole file except the checksum, the certificate table's
// directory entry and the table itself. Nothing for an unknown digest name.
std::optional<std::vector<unsigned char>> authenticodeDigest(Bytes file, const PeLayout &layout,
                                                             int digestNid);

Verdict verifyAuthenticode(Bytes file, const TrustPolicy &policy);
Verdict verifyDetached(Bytes content, Bytes signatureDer, const TrustPolicy &policy);

} // namespace orvanta::codesign
