// libFuzzer target for the installer signature checks: the PE and certificate-table parser,
// the Authenticode structures and the detached CMS path. Whatever the input, the answer is a
// verdict; only a well-formed file signed by the test publisher may verify, and a verified PE
// file carries nothing unsigned in its certificate table.
//
// Input: the first byte picks the path. Authenticode: the rest is the file. Detached: the next
// two bytes give the signature's length, then the signature, then the content.

#include "update/code_signature.h"

#include <openssl/asn1.h>
#include <openssl/obj_mac.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

using namespace orvanta::codesign;

namespace {

const TrustPolicy &policy()
{
    // The fixtures' test root (and its revocation list beside it), so that signed inputs reach
    // the chain, revocation, usage and publisher checks.
    static const auto *p = [] {
        const char *anchor = std::getenv("SIGNATURE_FUZZ_ANCHOR");
        return new TrustPolicy("Orvanta Test Publisher", anchor ? std::vector<std::string>{anchor}
                                                                : std::vector<std::string>{});
    }();
    return *p;
}

// A verified PE file has nothing unsigned in its certificate table: one entry, the SignedData
// and at most seven bytes of zero padding after it.
void checkTableIsSigned(Bytes file, const PeLayout &layout)
{
    const Bytes table = file.subspan(layout.certTableOffset, layout.certTableSize);
    const unsigned char *p = table.data() + 8;
    long length = 0;
    int tag = 0;
    int tagClass = 0;
    if (table.size() < 8
        || (ASN1_get_object(&p, &length, &tag, &tagClass, long(table.size() - 8)) & 0x80))
        std::abort();
    const std::size_t end = std::size_t(p - table.data()) + std::size_t(length);
    if (end > table.size() || table.size() - end >= 8)
        std::abort();
    for (std::size_t i = end; i < table.size(); ++i) {
        if (table[i] != 0)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const Bytes input(data + 1, size - 1);
    if ((data[0] & 1) == 0) {
        const auto layout = parsePe(input);
        if (layout)
            (void)authenticodeDigest(input, *layout, NID_sha256);
        if (verifyAuthenticode(input, policy()) == Verdict::Valid)
            checkTableIsSigned(input, *layout);
        return 0;
    }
    if (input.size() < 2)
        return 0;
    const std::size_t signatureLength = std::min<std::size_t>(input[0] | (input[1] << 8),
                                                              input.size() - 2);
    (void)verifyDetached(input.subspan(2 + signatureLength), input.subspan(2, signatureLength),
                         policy());
    return 0;
}
