/*
 * Asks the operating system to stay awake while music plays and withdraws the request afterwards.
 * Hold and release share one process-wide State: its held flag filters out repeats, and its cached
 * function, looked up on first need, takes the execution flags. On Windows that function is a
 * kernel32 entry point; elsewhere it drives a logind inhibitor whose outcome arrives after the
 * call has returned. The first hold that obtains a function also tries to opt out of power
 * throttling. The shared state has no lock, so callers must stay on one thread.
 */
#include "player/keep_awake.h"

#include "player/player_log.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QPointer>
#include <QThreadPool>
#endif

namespace orvanta {

namespace {

// Cleared by setPowerSystem, so a newly installed system logs its first problem even when the text
// matches the previous one.
QString &lastLogged()
{
    static QString line;
    return line;
}

// Logs each distinct line once: an unavailable facility would otherwise repeat itself at every
// change of the player's state.
void logOnce(const QString &line)
{
    // Only the latest line is remembered: the sequence A, A, B, A logs A, B, A.
    if (line == lastLogged())
        return;
    lastLogged() = line;
    qCInfo(lcPlayer).noquote() << line;
}

#ifdef Q_OS_WIN

// Must be called right after the failure: GetLastError keeps one code per thread, and a later
// system call can overwrite it.
QString lastErrorText()
{
    return QStringLiteral("error %1").arg(GetLastError());
}

class WindowsPower final : public PowerSystem
{
public:
    std::variant<ExecutionStateFn, QString> resolveExecutionState() override
    {
        HMODULE kernel = LoadLibraryW(L"kernel32.dll");
        if (!kernel)
            return lastErrorText();
        using Fn = EXECUTION_STATE(WINAPI *)(EXECUTION_STATE);
        auto fn = reinterpret_cast<Fn>(GetProcAddress(kernel, "SetThreadExecutionState"));
        if (!fn)
            return lastErrorText();
        // Only the types are converted; KeepAwake's flags already have the values Windows expects,
        // such as 0x80000001 for a hold.
        return ExecutionStateFn([fn](std::uint32_t flags) {
            return static_cast<std::uint32_t>(fn(static_cast<EXECUTION_STATE>(flags)));
        });
    }

    std::optional<QString> allowFullSpeed() override
    {
        HMODULE kernel = LoadLibraryW(L"kernel32.dll");
        if (!kernel)
            return lastErrorText();
        using SetInfo = BOOL(WINAPI *)(HANDLE, int, LPVOID, DWORD);
        using CurrentProcess = HANDLE(WINAPI *)();
        auto setInfo = reinterpret_cast<SetInfo>(GetProcAddress(kernel, "SetProcessInformation"));
        auto current = reinterpret_cast<CurrentProcess>(
            GetProcAddress(kernel, "GetCurrentProcess"));
        if (!setInfo || !current)
            return lastErrorText();
        // PROCESS_POWER_THROTTLING_STATE: Version 1, ControlMask EXECUTION_SPEED, StateMask 0.
        auto block = std::make_unique<std::uint32_t[]>(3);
        block[0] = 1;
        // The control bit claims the execution speed setting for this process, and the clear state
        // bit below turns its throttling off. With the control bit clear as well, Windows would
        // decide by itself.
        block[1] = 1;
        block[2] = 0;
        // The size has to match the block: three 32-bit fields, 3 * 4 = 12 bytes.
        setInfo(current(), 4 /* ProcessPowerThrottling */, block.get(), 12);
        return std::nullopt;
    }
};

#else

// Holds a logind "sleep" inhibitor while the execution state asks for the system. Nothing here
// waits on the user interface thread: the system bus is connected on a pool thread (connecting
// is a blocking exchange) and every call is asynchronous.
class LogindInhibitor
{
public:
    // Only the system bit counts: hold passes 0x80000001, which leaves 1 and asks for the lock,
    // while release passes 0x80000000, which leaves 0 and gives it up. The result is 0 either way,
    // and KeepAwake ignores it.
    std::uint32_t apply(std::uint32_t flags)
    {
        m_wanted = flags & KeepAwake::esSystemRequired;
        if (!m_wanted) {
            ++m_generation; // an answer still on its way is dropped
            // logind ties the lock to the open descriptor, so replacing ours with an empty one
            // closes it and lets the system sleep again.
            m_fd = QDBusUnixFileDescriptor();
            return 0;
        }
        if (m_bus)
            inhibit();
        else
            connectOnce();
        return 0;
    }

private:
    void connectOnce()
    {
        if (m_connecting)
            return;
        // Never reset, so further holds start no second attempt while the first is running or
        // after it has failed.
        m_connecting = true;
        QPointer<QObject> context(m_context.get());
        QThreadPool::globalInstance()->start([this, context] {
            QDBusConnection bus = QDBusConnection::systemBus();
            const bool connected = bus.isConnected();
            const QString error = bus.lastError().message();
            // The outcome is posted to the thread m_context lives in, so the pool thread itself
            // does not touch m_bus or m_wanted.
            QMetaObject::invokeMethod(
                context,
                [this, bus, connected, error] {
                    if (!connected) {
                        logOnce(QStringLiteral("[KeepAwake] недоступно: no system bus: ") + error);
                        return; // stays unconnected: no further attempts
                    }
                    m_bus = bus;
                    // A release may have come while the bus was connecting; then no lock is
                    // requested, and the next hold finds m_bus ready.
                    if (m_wanted)
                        inhibit();
                },
                Qt::QueuedConnection);
        });
    }

    void inhibit()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        // logind's order is what, who, why and mode. The mode "block" prevents sleep for as long
        // as the lock exists, where "delay" would only postpone it.
        call << QStringLiteral("sleep") << QStringLiteral("Orvanta")
             << QStringLiteral("Music is playing") << QStringLiteral("block");
        // Ties the answer to this request. If hold sends request 1 and release then raises the
        // counter to 2, the late answer 1 no longer matches and its descriptor is dropped, which
        // ends that lock too.
        const int generation = ++m_generation;
        auto *watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(call), m_context.get());
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [this, generation](QDBusPendingCallWatcher *w) {
                             // Deletion waits for the event loop because the watcher is still
                             // emitting this signal.
                             w->deleteLater();
                             QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
                             if (reply.isError()) {
                                 logOnce(QStringLiteral("[KeepAwake] недоступно: ")
                                         + reply.error().message());
                                 return;
                             }
                             if (generation == m_generation)
                                 m_fd = reply.value();
                         });
    }

    // Parent of the pending calls and receiver of the connection's outcome: both end with it.
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
    std::optional<QDBusConnection> m_bus;
    bool m_connecting = false;
    // What the latest apply asked for; read again once the bus has connected.
    bool m_wanted = false;
    QDBusUnixFileDescriptor m_fd;
    int m_generation = 0;
};

class LinuxPower final : public PowerSystem
{
public:
    std::variant<ExecutionStateFn, QString> resolveExecutionState() override
    {
        // Whether logind answers is learnt from the calls themselves, without waiting here.
        auto inhibitor = std::make_shared<LogindInhibitor>();
        // std::function needs a copyable callable, hence the shared pointer. The inhibitor, and
        // any lock it holds, lives as long as the function cached in State.
        return ExecutionStateFn(
            [inhibitor](std::uint32_t flags) { return inhibitor->apply(flags); });
    }

    std::optional<QString> allowFullSpeed() override
    {
        // Returned as an error text, so the first hold logs it.
        return QStringLiteral("power throttling is not controlled on this system");
    }
};

#endif

struct State
{
    // Says that the request was made, not that the system granted it: logind may still refuse
    // later.
    bool held = false;
    bool fullSpeedTried = false;
    // Filled only by a successful lookup, so after a failure the next hold looks again.
    std::optional<PowerSystem::ExecutionStateFn> setExecutionState;
    std::unique_ptr<PowerSystem> system = PowerSystem::platformDefault();
};

State &state()
{
    static State s;
    return s;
}

} // namespace

std::unique_ptr<PowerSystem> PowerSystem::platformDefault()
{
#ifdef Q_OS_WIN
    return std::make_unique<WindowsPower>();
#else
    return std::make_unique<LinuxPower>();
#endif
}

// The cached function belongs to the old system and has to go with it, or resolve would keep
// returning it. The hold flag is cleared without a release call.
void KeepAwake::setPowerSystem(std::unique_ptr<PowerSystem> system)
{
    auto &s = state();
    s.system = std::move(system);
    s.held = false;
    s.fullSpeedTried = false;
    s.setExecutionState.reset();
    lastLogged().clear();
}

bool KeepAwake::held()
{
    return state().held;
}

// The returned pointer leads into State and is valid until setPowerSystem; null means the lookup
// failed and the reason went to logOnce.
PowerSystem::ExecutionStateFn *KeepAwake::resolve()
{
    auto &s = state();
    if (s.setExecutionState)
        return &*s.setExecutionState;
    auto resolved = s.system->resolveExecutionState();
    if (auto *error = std::get_if<QString>(&resolved)) {
        logOnce("[KeepAwake] недоступно: " + *error);
        return nullptr;
    }
    s.setExecutionState = std::get<PowerSystem::ExecutionStateFn>(std::move(resolved));
    return &*s.setExecutionState;
}

void KeepAwake::hold()
{
    auto &s = state();
    if (s.held)
        return;
    // Without a function held stays false, so the next hold tries the lookup again instead of
    // returning early.
    auto *fn = resolve();
    if (!fn)
        return;
    (*fn)(esContinuous | esSystemRequired);
    s.held = true;
    allowFullSpeedOnce();
}

void KeepAwake::release()
{
    auto &s = state();
    if (!s.held)
        return;
    // held is set only after a successful lookup, so this normally returns the cached function.
    // Windows keeps the continuous state per thread, so the release has to come from the thread
    // that made the hold.
    auto *fn = resolve();
    if (!fn)
        return;
    (*fn)(esContinuous);
    s.held = false;
}

void KeepAwake::allowFullSpeedOnce()
{
    auto &s = state();
    if (s.fullSpeedTried)
        return;
    // Set before the call, so a failure is neither retried nor logged again at later holds.
    s.fullSpeedTried = true;
    if (const auto error = s.system->allowFullSpeed())
        qCInfo(lcPlayer).noquote() << "[KeepAwake] отказ от EcoQoS не прошёл: " + *error;
}

// This and the request below complete at once with fixed answers; they neither ask the system nor
// touch State.
QCoro::Task<bool> KeepAwake::batteryOptimizationsIgnored()
{
    co_return true;
}

QCoro::Task<bool> KeepAwake::requestIgnoreBatteryOptimizations()
{
    co_return false;
}

} // namespace orvanta
