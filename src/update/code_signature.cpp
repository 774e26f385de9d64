#include "update/code_signature.h"

#include <openssl/asn1t.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace orvanta::codesign {

namespace {

// The Authenticode structures inside the SignedData's content (SpcIndirectDataContent).
struct SpcAttributeValue
{
    ASN1_OBJECT *type;
    ASN1_TYPE *value;
};
struct SpcDigestInfo
{
    X509_ALGOR *digestAlgorithm;
    ASN1_OCTET_STRING *digest;
};
struct SpcIndirectData
{
    SpcAttributeValue *data;
    SpcDigestInfo *messageDigest;
};

ASN1_SEQUENCE(SpcAttributeValue) =
    {
        ASN1_SIMPLE(SpcAttributeValue, type, ASN1_OBJECT),
        ASN1_OPT(SpcAttributeValue, value, ASN1_ANY),
} ASN1_SEQUENCE_END(SpcAttributeValue)

        ASN1_SEQUENCE(SpcDigestInfo) =
            {
                ASN1_SIMPLE(SpcDigestInfo, digestAlgorithm, X509_ALGOR),
                ASN1_SIMPLE(SpcDigestInfo, digest, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(SpcDigestInfo)

                ASN1_SEQUENCE(SpcIndirectData) =
                    {
                        ASN1_SIMPLE(SpcIndirectData, data, SpcAttributeValue),
                        ASN1_SIMPLE(SpcIndirectData, messageDigest, SpcDigestInfo),
} ASN1_SEQUENCE_END(SpcIndirectData)

                        constexpr const char *kSpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
constexpr const char *kNestedSignatureOid = "1.3.6.1.4.1.311.2.4.1";
constexpr std::uint16_t kWinCertRevision2 = 0x0200;
constexpr std::uint16_t kWinCertTypePkcsSignedData = 0x0002;

template<typename T, void (*Free)(T *)>
struct Deleter
{
    void operator()(T *p) const { Free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using ObjectPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

struct IndirectDataDeleter
{
    void operator()(SpcIndirectData *p) const
    {
        ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(p), ASN1_ITEM_rptr(SpcIndirectData));
    }
};
using IndirectDataPtr = std::unique_ptr<SpcIndirectData, IndirectDataDeleter>;

std::uint16_t u16(Bytes b, std::size_t at)
{
    return std::uint16_t(b[at] | (b[at + 1] << 8));
}
std::uint32_t u32(Bytes b, std::size_t at)
{
    return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) | (std::uint32_t(b[at + 2]) << 16)
           | (std::uint32_t(b[at + 3]) << 24);
}

bool isAllowedDigest(int nid)
{
    return nid == NID_sha256 || nid == NID_sha1;
}

bool sameObject(const ASN1_OBJECT *object, const char *oid)
{
    const ObjectPtr wanted(OBJ_txt2obj(oid, 1));
    return object && wanted && OBJ_cmp(object, wanted.get()) == 0;
}

// The SignedData at the start of `der`; `used` (when given) hears how many bytes it took.
Pkcs7Ptr readPkcs7(Bytes der, std::size_t *used = nullptr)
{
    if (der.empty() || der.size() > std::size_t(std::numeric_limits<long>::max()))
        return nullptr;
    const unsigned char *p = der.data();
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, long(der.size())));
    if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign)
        return nullptr;
    if (used)
        *used = std::size_t(p - der.data());
    return p7;
}

// The value of the subject's one attribute of this type; nothing when the subject has none or
// several (a second common name elsewhere in the subject must not stand for the publisher).
std::optional<std::string> soleAttribute(X509_NAME *name, int nid)
{
    const int first = X509_NAME_get_index_by_NID(name, nid, -1);
    if (first < 0 || X509_NAME_get_index_by_NID(name, nid, first) >= 0)
        return std::nullopt;
    unsigned char *utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(
        &utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, first)));
    if (length < 0)
        return std::nullopt;
    std::string value(reinterpret_cast<const char *>(utf8), std::size_t(length));
    OPENSSL_free(utf8);
    return value;
}

bool namesPublisher(X509 *signer, const std::string &publisher)
{
    X509_NAME *subject = X509_get_subject_name(signer);
    return !publisher.empty()
           && (soleAttribute(subject, NID_commonName) == publisher
               || soleAttribute(subject, NID_organizationName) == publisher);
}

// Every certificate of the chain may be used for code signing: the signer names the usage, and
// an authority that limits its usages names it too (or any usage). OpenSSL 3.0 has no
// code-signing purpose for X509_verify_cert to check.
bool chainAllowsCodeSigning(STACK_OF(X509) * chain)
{
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        X509 *cert = sk_X509_value(chain, i);
        const bool limited = X509_get_extension_flags(cert) & EXFLAG_XKUSAGE;
        const std::uint32_t usages = X509_get_extended_key_usage(cert);
        if (i == 0 && (!limited || !(usages & XKU_CODE_SIGN)))
            return false;
        if (limited && !(usages & (XKU_CODE_SIGN | XKU_ANYEKU)))
            return false;
    }
    return true;
}

// Revocation lists shipped with the anchors are honoured; an authority without one is not
// refused for that, and a shipped list past its next update still counts.
int acceptMissingRevocationList(int ok, X509_STORE_CTX *ctx)
{
    if (ok)
        return ok;
    const int error = X509_STORE_CTX_get_error(ctx);
    return error == X509_V_ERR_UNABLE_TO_GET_CRL || error == X509_V_ERR_CRL_HAS_EXPIRED ? 1 : 0;
}

// The rules both kinds of signature end in: one signer with an allowed digest, a signature over
// `content`, a chain to an anchor, the code-signing usage and the expected publisher.
Verdict checkSignedData(PKCS7 *p7, Bytes content, const TrustPolicy &policy)
{
    STACK_OF(PKCS7_SIGNER_INFO) *signers = PKCS7_get_signer_info(p7);
    if (!signers || sk_PKCS7_SIGNER_INFO_num(signers) == 0)
        return Verdict::Unsigned;
    if (sk_PKCS7_SIGNER_INFO_num(signers) != 1)
        return Verdict::MultipleSignatures;
    PKCS7_SIGNER_INFO *info = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    if (!info || !info->digest_alg)
        return Verdict::Malformed;
    if (!isAllowedDigest(OBJ_obj2nid(info->digest_alg->algorithm)))
        return Verdict::UnsupportedDigest;
    // Every digest the SignedData lists, not only the signer's: PKCS7_verify leaks its copy of
    // the content when it cannot set up one of them (found by the fuzz target).
    STACK_OF(X509_ALGOR) *listed = p7->d.sign->md_algs;
    for (int i = 0; i < sk_X509_ALGOR_num(listed); ++i) {
        const X509_ALGOR *algorithm = sk_X509_ALGOR_value(listed, i);
        if (!algorithm || !isAllowedDigest(OBJ_obj2nid(algorithm->algorithm)))
            return Verdict::UnsupportedDigest;
    }
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(info->unauth_attr); ++i) {
        if (sameObject(X509_ATTRIBUTE_get0_object(sk_X509_ATTRIBUTE_value(info->unauth_attr, i)),
                       kNestedSignatureOid))
            return Verdict::MultipleSignatures;
    }

    const BioPtr data(BIO_new_mem_buf(content.data(), int(content.size())));
    if (!data)
        return Verdict::Malformed;
    // The signature alone: the chain is checked below with the code-signing rules, not with
    // the e-mail rules PKCS7_verify would apply.
    if (PKCS7_verify(p7, nullptr, nullptr, data.get(), nullptr, PKCS7_NOVERIFY | PKCS7_BINARY)
        != 1) {
        ERR_clear_error();
        return Verdict::BadSignature;
    }
    STACK_OF(X509) *signerCerts = PKCS7_get0_signers(p7, nullptr, 0);
    const int signerCount = sk_X509_num(signerCerts);
    X509 *signer = signerCount == 1 ? sk_X509_value(signerCerts, 0) : nullptr;
    sk_X509_free(signerCerts);
    if (!signer)
        return Verdict::BadSignature;

    const StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), policy.store(), signer, p7->d.sign->cert) != 1)
        return Verdict::Untrusted;
    if (X509_verify_cert(ctx.get()) != 1) {
        ERR_clear_error();
        return Verdict::Untrusted;
    }

    if (!chainAllowsCodeSigning(X509_STORE_CTX_get0_chain(ctx.get())))
        return Verdict::NotForCodeSigning;
    if (!(X509_get_key_usage(signer) & KU_DIGITAL_SIGNATURE))
        return Verdict::NotForCodeSigning;
    if (!namesPublisher(signer, policy.publisher()))
        return Verdict::WrongPublisher;
    return Verdict::Valid;
}

} // namespace

const char *describe(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Valid: return "valid";
    case Verdict::Unsigned: return "not signed";
    case Verdict::Malformed: return "malformed";
    case Verdict::UnsupportedDigest: return "digest algorithm not allowed";
    case Verdict::MultipleSignatures: return "more than one signature";
    case Verdict::DigestMismatch: return "the file differs from what was signed";
    case Verdict::BadSignature: return "the signature does not verify";
    case Verdict::Untrusted: return "no chain to a trust anchor";
    case Verdict::NotForCodeSigning: return "the signer may not sign code";
    case Verdict::WrongPublisher: return "signed by another publisher";
    }
    return "unknown";
}

TrustPolicy::TrustPolicy(std::string publisher, const std::vector<std::string> &anchorFiles)
    : m_publisher(std::move(publisher))
    , m_store(X509_STORE_new())
{
    if (!m_store) {
        m_anchorsLoaded = false;
        return;
    }
    // Only the anchors named here: the system's TLS bundle is not a code-signing root store.
    // Each file holds certificates and may hold revocation lists; a list may also lie beside
    // it, under the file's name followed by ".crl".
    for (const auto &file : anchorFiles) {
        if (X509_STORE_load_file(m_store, file.c_str()) != 1)
            m_anchorsLoaded = false;
        const std::string crl = file + ".crl";
        if (FILE *beside = std::fopen(crl.c_str(), "rb")) {
            std::fclose(beside);
            if (X509_STORE_load_file(m_store, crl.c_str()) != 1)
                m_anchorsLoaded = false;
        }
    }
    STACK_OF(X509_OBJECT) *objects = X509_STORE_get0_objects(m_store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509)
            ++m_anchorCount;
    }
    // Any anchor may end a chain (a company may name its issuing authority), and every link
    // is checked against the revocation lists there are.
    X509_STORE_set_flags(m_store, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_CRL_CHECK
                                      | X509_V_FLAG_CRL_CHECK_ALL);
    X509_STORE_set_verify_cb(m_store, acceptMissingRevocationList);
    ERR_clear_error();
}

TrustPolicy::~TrustPolicy()
{
    X509_STORE_free(m_store);
}

std::optional<PeLayout> parsePe(Bytes file)
{
    const std::uint64_t size = file.size();
    if (size < 64 || file[0] != 'M' || file[1] != 'Z')
        return std::nullopt;
    const std::uint64_t pe = u32(file, 0x3C);
    if (pe + 24 > size || std::memcmp(file.data() + pe, "PE\0\0", 4) != 0)
        return std::nullopt;
    const std::uint64_t optionalSize = u16(file, std::size_t(pe + 20));
    const std::uint64_t optional = pe + 24;
    if (optional + optionalSize > size || optionalSize < 2)
        return std::nullopt;

    std::uint64_t countAt = 0;
    std::uint64_t directories = 0;
    switch (u16(file, std::size_t(optional))) {
    case 0x10b: countAt = 92, directories = 96; break;   // PE32
    case 0x20b: countAt = 108, directories = 112; break; // PE32+
    default: return std::nullopt;
    }
    constexpr std::uint64_t kSecurityIndex = 4;
    const std::uint64_t entry = directories + kSecurityIndex * 8;
    PeLayout layout;
    layout.checksumOffset = std::size_t(optional + 64);
    if (optionalSize < countAt + 4)
        return std::nullopt;
    if (u32(file, std::size_t(optional + countAt)) <= kSecurityIndex || optionalSize < entry + 8) {
        // No certificate table entry: hashed as if the entry were not there at all.
        layout.certDirectoryOffset = std::size_t(optional + optionalSize);
        return layout;
    }
    layout.certDirectoryOffset = std::size_t(optional + entry);
    const std::uint64_t tableOffset = u32(file, layout.certDirectoryOffset);
    const std::uint64_t tableSize = u32(file, layout.certDirectoryOffset + 4);
    if (tableOffset == 0 && tableSize == 0)
        return layout;
    // The table holds file offsets, lies after the headers, is quadword aligned and ends the
    // file: bytes after it would be outside both the digest and the signature.
    if (tableOffset < layout.certDirectoryOffset + 8 || tableOffset % 8 != 0 || tableSize < 8
        || tableOffset + tableSize != size)
        return std::nullopt;
    layout.certTableOffset = std::size_t(tableOffset);
    layout.certTableSize = std::size_t(tableSize);
    return layout;
}

std::optional<std::vector<unsigned char>> authenticodeDigest(Bytes file, const PeLayout &layout,
                                                             int digestNid)
{
    const EVP_MD *md = EVP_get_digestbynid(digestNid);
    const MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!md || !ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        return std::nullopt;
    const std::size_t end = layout.certTableSize ? layout.certTableOffset : file.size();
    const std::size_t dirEnd = std::min(layout.certDirectoryOffset + 8, end);
    const auto hash = [&](std::size_t from, std::size_t to) {
        return from >= to || EVP_DigestUpdate(ctx.get(), file.data() + from, to - from) == 1;
    };
    bool ok = hash(0, layout.checksumOffset)
              && hash(layout.checksumOffset + 4, layout.certDirectoryOffset) && hash(dirEnd, end);
    // A signer pads the file to a multiple of 8 before adding the table; an unpadded file is
    // hashed as if it were.
    static constexpr unsigned char zeros[8] = {};
    if (ok && end % 8 != 0)
        ok = EVP_DigestUpdate(ctx.get(), zeros, 8 - end % 8) == 1;
    std::vector<unsigned char> digest(std::size_t(EVP_MD_get_size(md)));
    unsigned int length = 0;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1)
        return std::nullopt;
    digest.resize(length);
    return digest;
}

Verdict verifyAuthenticode(Bytes file, const TrustPolicy &policy)
{
    const auto layout = parsePe(file);
    if (!layout)
        return Verdict::Malformed;
    if (layout->certTableSize == 0)
        return Verdict::Unsigned;

    // WIN_CERTIFICATE: length, revision, type, then the PKCS#7 SignedData.
    const Bytes table = file.subspan(layout->certTableOffset, layout->certTableSize);
    const std::size_t length = u32(table, 0);
    if (length < 8 || length > table.size() || u16(table, 4) != kWinCertRevision2
        || u16(table, 6) != kWinCertTypePkcsSignedData)
        return Verdict::Malformed;
    const std::size_t next = (length + 7) & ~std::size_t(7);
    if (next < table.size() && table.size() - next >= 8)
        return Verdict::MultipleSignatures;

    std::size_t used = 0;
    const Pkcs7Ptr p7 = readPkcs7(table.subspan(8, length - 8), &used);
    if (!p7)
        return Verdict::Malformed;
    // After the SignedData only the padding to 8 bytes, zeros: anything else in the table
    // would be neither hashed nor signed.
    const Bytes rest = table.subspan(8 + used);
    if (rest.size() >= 8
        || std::any_of(rest.begin(), rest.end(), [](unsigned char b) { return b; }))
        return Verdict::Malformed;
    PKCS7 *contents = p7->d.sign->contents;
    if (!contents || !sameObject(contents->type, kSpcIndirectDataOid) || !contents->d.other
        || contents->d.other->type != V_ASN1_SEQUENCE || !contents->d.other->value.sequence)
        return Verdict::Malformed;

    const ASN1_STRING *sequence = contents->d.other->value.sequence;
    const unsigned char *p = sequence->data;
    const IndirectDataPtr indirect(reinterpret_cast<SpcIndirectData *>(
        ASN1_item_d2i(nullptr, &p, sequence->length, ASN1_ITEM_rptr(SpcIndirectData))));
    if (!indirect || !indirect->messageDigest || !indirect->messageDigest->digest)
        return Verdict::Malformed;
    const int nid = OBJ_obj2nid(indirect->messageDigest->digestAlgorithm->algorithm);
    if (!isAllowedDigest(nid))
        return Verdict::UnsupportedDigest;
    const auto digest = authenticodeDigest(file, *layout, nid);
    const ASN1_OCTET_STRING *signedDigest = indirect->messageDigest->digest;
    if (!digest)
        return Verdict::Malformed;
    if (std::size_t(signedDigest->length) != digest->size()
        || std::memcmp(signedDigest->data, digest->data(), digest->size()) != 0)
        return Verdict::DigestMismatch;

    // What is signed is the content of the SpcIndirectDataContent, without its own tag and
    // length.
    const unsigned char *inner = sequence->data;
    long innerLength = 0;
    int tag = 0;
    int tagClass = 0;
    if (ASN1_get_object(&inner, &innerLength, &tag, &tagClass, sequence->length) & 0x80) {
        ERR_clear_error();
        return Verdict::Malformed;
    }
    const auto offset = std::size_t(inner - sequence->data);
    if (innerLength < 0 || offset + std::size_t(innerLength) > std::size_t(sequence->length))
        return Verdict::Malformed;
    return checkSignedData(p7.get(), Bytes(inner, std::size_t(innerLength)), policy);
}

Verdict verifyDetached(Bytes content, Bytes signatureDer, const TrustPolicy &policy)
{
    if (signatureDer.empty())
        return Verdict::Unsigned;
    const Pkcs7Ptr p7 = readPkcs7(signatureDer);
    // A signature that carries its own content could vouch for that instead of the file.
    if (!p7 || !PKCS7_get_detached(p7.get()))
        return Verdict::Malformed;
    if (content.size() > std::size_t(std::numeric_limits<int>::max()))
        return Verdict::Malformed;
    return checkSignedData(p7.get(), content, policy);
}

} // namespace orvanta::codesign
