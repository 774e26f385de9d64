#include "app/startup.h"

#include "api/api.h"
#include "offline/offline_library.h"
#include "store/offline.h"

namespace orvanta {

QCoro::Task<void> startUp(AppSettings settings)
{
    Api::setOrigin(settings.serviceOrigin);
    co_await Api::loadToken();
    co_await Offline::init();
    co_await OfflineLibrary::init();
}

} // namespace orvanta
