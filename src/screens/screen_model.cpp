/*
 * Queues the sign-out on RootBridge's event loop, so the caller returns first.
 */
#include "screens/screen_model.h"

#include "services/root_bridge.h"

namespace orvanta {

void ScreenModel::signOutAfterFrame()
{
    QMetaObject::invokeMethod(&RootBridge::instance(), &RootBridge::logoutTo, Qt::QueuedConnection);
}

} // namespace orvanta
