// libFuzzer target for the installer signature checks: the PE and certificate-table parser,
// the Authenticode structures and the detached CMS path. Whatever the input, the answer is a
// verdict; only a well-formed file signed by the test publisher may verify.
//
// Input: the first byte picks the path. Authenticode: the rest is the file. Detached: the next
// two bytes give the signature's length, then the signature, then the content.

#include "update/code_signature.h"

#include <openssl/obj_mac.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

using namespace orvanta::codesign;

namespace {

const TrustPolicy &policy()
{
    // The fixtures' test root, so that signed inputs reach the chain and publisher checks.
    static const auto *p = [] {
        const char *anchor = std::getenv("SIGNATURE_FUZZ_ANCHOR");
        return new TrustPolicy(
            "Orvanta Test Publisher",
            anchor ? std::vector<std::string>{anchor} : std::vector<std::string>{}, false);
    }();
    return *p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const Bytes input(data + 1, size - 1);
    if ((data[0] & 1) == 0) {
        if (const auto layout = parsePe(input))
            (void)authenticodeDigest(input, *layout, NID_sha256);
        (void)verifyAuthenticode(input, policy());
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
