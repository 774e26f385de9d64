// libFuzzer target for the service's version answer: the body as the update check parses it,
// the member for this system flattened to the build numbers and the installer address.
//
// Input: the body.

#include "fuzz_support.h"

#include "api/api.h"
#include "update/update_check.h"

using namespace orvanta;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto answer = Api::parseObject(body)) {
        const VersionInfo info = UpdateCheck::forThisPlatform(*answer);
        (void)UpdateCheck::buildNumber(info.latestVersion);
    }
    return 0;
}
