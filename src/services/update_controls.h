#pragma once

#include <QCoroTask>
#include <QObject>

namespace orvanta {

// What the screens ask of the update check: the automatic-update setting, the periodic check and
// the manual check. The updates module implements it once per process and registers itself with
// setInstance at start-up; tests install a recording double.
class UpdateControls
{
public:
    virtual ~UpdateControls() = default;

    // The stored automatic-update setting (on when never set).
    virtual QCoro::Task<bool> autoEnabled() = 0;
    // Stores the setting; turning it off also stops the periodic check.
    virtual QCoro::Task<void> setAuto(bool on) = 0;
    // (Re)starts the periodic automatic check when automatic updates are on.
    virtual QCoro::Task<void> startPeriodic() = 0;
    // The manual check, showing its notices and dialogs over `screen`.
    virtual QCoro::Task<void> checkNow(QObject *screen) = 0;

    // The registered implementation, or nullptr before start-up registered one. A pointer
    // where the other process-wide objects give a reference: the implementation lives in a
    // module above this one and may be absent (screen tests that register none).
    static UpdateControls *instance() { return slot(); }
    static void setInstance(UpdateControls *controls) { slot() = controls; }

private:
    static UpdateControls *&slot()
    {
        static UpdateControls *controls = nullptr;
        return controls;
    }
};

} // namespace orvanta
