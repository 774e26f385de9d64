#pragma once

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

namespace orvanta {

// The system calls behind KeepAwake. On Windows they are kernel32's, resolved at run time; on
// Linux the execution state maps to a logind sleep inhibitor. Tests install their own.
class PowerSystem
{
public:
    using ExecutionStateFn = std::function<std::uint32_t(std::uint32_t flags)>;

    virtual ~PowerSystem() = default;
    // The SetThreadExecutionState function, or the text of the error that prevented finding it.
    virtual std::variant<ExecutionStateFn, QString> resolveExecutionState() = 0;
    // Opts the process out of power throttling; nothing on success, else the error text.
    virtual std::optional<QString> allowFullSpeed() = 0;

    static std::unique_ptr<PowerSystem> platformDefault();
};

// Keeps the machine awake while music plays. Calls are cheap when nothing changes and never
// fail: problems go to the debug log only.
class KeepAwake
{
public:
    static constexpr std::uint32_t esContinuous = 0x80000000u;
    static constexpr std::uint32_t esSystemRequired = 0x00000001u;

    static void hold();
    static void release();
    static QCoro::Task<bool> batteryOptimizationsIgnored();
    static QCoro::Task<bool> requestIgnoreBatteryOptimizations();

    static bool held();
    // Replaces the system calls and forgets every cached state (fresh process).
    static void setPowerSystem(std::unique_ptr<PowerSystem> system);

private:
    static PowerSystem::ExecutionStateFn *resolve();
    static void allowFullSpeedOnce();
};

} // namespace orvanta
