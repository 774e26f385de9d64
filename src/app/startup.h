#pragma once

#include "app/app_settings.h"
#include "desktop/desktop_tray.h"

#include <QCoroTask>
#include <QWindow>

namespace orvanta {

namespace schedule {
class ScheduleFile;
class WallClock;
} // namespace schedule

// The schedule's file and the PC's wall clock: made once by startUp, for the schedule screen
// and whatever else follows the schedule; null before startUp ran.
struct ScheduleServices
{
    schedule::ScheduleFile *file = nullptr;
    schedule::WallClock *clock = nullptr;
};
const ScheduleServices &scheduleServices();

// Brings the local state up in its fixed order, each step awaited, before anything is drawn:
// the token, the local store, the offline index, the player, the schedule.
QCoro::Task<void> startUp(AppSettings settings);

// The steps that need the (still hidden) main window: the tray with the window's close
// behaviour, the desktop's media controls, then the favourites load when signed in (not
// awaited). Gives the tray, which lives as long as the process.
QCoro::Task<DesktopTray *> finishStartUp(QWindow *window);

} // namespace orvanta
