/*
 * Keeps the program running behind a tray icon when its window is closed. init() filters the
 * window's events and follows the player's signals, which refresh the tool tip and the menu. Menu
 * choices and close events start coroutines through runDetached(). The flag m_intercepting decides
 * whether a close event is held back for handleCloseRequest() or let through, and quit() clears
 * it.
 */
#include "desktop/desktop_tray.h"

#include "core/detached.h"
#include "desktop/desktop_log.h"
#include "player/player.h"
#include "services/root_bridge.h"
#include "store/app_paths.h"
#include "store/preferences.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QGuiApplication>

namespace orvanta {

DesktopTray::DesktopTray(OrvantaPlayer &player, std::unique_ptr<TrayIcon> icon, QObject *parent)
    : QObject(parent)
    , m_player(player)
    , m_icon(std::move(icon))
{
    connect(m_icon.get(), &TrayIcon::leftClicked, this, &DesktopTray::show);
    connect(m_icon.get(), &TrayIcon::entryChosen, this,
            [this](const QString &key) { runDetached(choose(key), lcDesktop, "tray menu entry"); });
}

DesktopTray::~DesktopTray() = default;

QString DesktopTray::iconPath() const
{
    const QString dir = AppPaths::appSupportDir();
    const QString path = dir + QStringLiteral("/tray.ico");
    // The bundled icon is copied to disk when no file is there; an existing file is kept as it is.
    if (!QFile::exists(path)) {
        QDir().mkpath(dir);
        QFile asset(QStringLiteral(":/assets/img/app_icon.ico"));
        QFile out(path);
        if (asset.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly)) {
            out.write(asset.readAll());
            out.flush();
        }
    }
    return path;
}

QCoro::Task<void> DesktopTray::init(QWindow *window)
{
    m_window = window;
    if (window) {
        window->installEventFilter(this);
        m_intercepting = true;
    }
    m_icon->setIconPath(iconPath());
    m_toolTip = QStringLiteral("Orvanta");
    m_icon->setToolTip(m_toolTip);
    m_lastPlaying = m_player.status().playing;
    rebuildMenu();
    m_icon->show();

    connect(&m_player, &OrvantaPlayer::currentItemChanged, this, &DesktopTray::updateToolTip);
    // The signal reports only later changes, so an item that is already current is shown here.
    updateToolTip();
    connect(&m_player, &OrvantaPlayer::statusChanged, this, [this] {
        const bool playing = m_player.status().playing;
        // The menu depends only on playing, so other status changes rebuild nothing.
        if (playing == m_lastPlaying)
            return;
        m_lastPlaying = playing;
        rebuildMenu();
    });
    co_return;
}

void DesktopTray::updateToolTip()
{
    const auto &item = m_player.currentItem();
    QString text = item ? item->title + QStringLiteral(" — ") + item->artist
                        : QStringLiteral("Orvanta");
    if (text.size() > toolTipLimit)
        text.truncate(toolTipLimit);
    m_toolTip = text;
    m_icon->setToolTip(text);
}

void DesktopTray::rebuildMenu()
{
    // Drops a call that arrives while setMenu() is still running.
    if (m_rebuilding)
        return;
    m_rebuilding = true;
    const bool playing = m_player.status().playing;
    // choose() compares these keys, so a key changed here must change there too.
    m_menu = {
        {QStringLiteral("show"), QStringLiteral("Открыть Orvanta")},
        {},
        {QStringLiteral("playpause"), playing ? QStringLiteral("Пауза") : QStringLiteral("Играть")},
        {QStringLiteral("next"), QStringLiteral("Следующий трек")},
        {},
        {QStringLiteral("quit"), QStringLiteral("Выйти и остановить музыку")},
    };
    m_icon->setMenu(m_menu);
    m_rebuilding = false;
}

// The key is taken by value because the coroutine may outlive the string the signal passed.
QCoro::Task<void> DesktopTray::choose(QString key)
{
    if (key == QLatin1String("show")) {
        show();
    } else if (key == QLatin1String("playpause")) {
        // The state is read when the choice is handled, not taken from the label the menu showed.
        if (m_player.status().playing)
            co_await m_player.pause();
        else
            co_await m_player.play();
    } else if (key == QLatin1String("next")) {
        co_await m_player.skipToNext();
    } else if (key == QLatin1String("quit")) {
        co_await quit();
    }
}

void DesktopTray::show()
{
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

QCoro::Task<void> DesktopTray::quit()
{
    co_await m_player.stop();
    m_icon->remove();
    // Cleared before close(), or eventFilter() would hold back this close as well and the window
    // would only hide or minimise.
    m_intercepting = false;
    if (m_window)
        m_window->close();
    Q_EMIT quitRequested();
}

bool DesktopTray::eventFilter(QObject *watched, QEvent *event)
{
    if (m_intercepting && watched == m_window && event->type() == QEvent::Close) {
        // The event is refused at once because the decision may wait for a dialog; hiding or
        // quitting follows from the coroutine.
        event->ignore();
        runDetached(handleCloseRequest(), lcDesktop, "window close");
        return true;
    }
    return QObject::eventFilter(watched, event);
}

QCoro::Task<void> DesktopTray::handleCloseRequest()
{
    // The dialog already asks about this close; its answer decides.
    if (m_asking)
        co_return;
    // The tray object may be destroyed while the dialog is open, so self is checked before any
    // member is touched again.
    QPointer<DesktopTray> self(this);
    const bool explained = Preferences::value(PrefKey::closeExplained, false).toBool();
    if (!explained) {
        m_asking = true;
        const bool quitNow = co_await askOnFirstClose();
        if (!self)
            co_return;
        m_asking = false;
        if (quitNow) {
            co_await quit();
            co_return;
        }
    }
    // m_window is a QPointer and turns null if the window is destroyed during the wait.
    if (!m_window)
        co_return;
    // Without a tray a hidden window could never come back: minimise it instead.
    if (m_icon->available())
        m_window->hide();
    else
        m_window->showMinimized();
}

QCoro::Task<bool> DesktopTray::askOnFirstClose()
{
    auto &root = RootBridge::instance();
    // With no root attached nothing is asked and closeExplained stays unset, so the next close
    // tries again.
    if (!root.attached())
        co_return false;
    RootBridge::Dialog dialog;
    dialog.title = QStringLiteral("Музыка продолжит играть");
    dialog.text = QStringLiteral(
        "Окно спрячется к часам, а музыка в зале не прервётся — так и задумано.\n\n"
        "Чтобы вернуть окно, нажмите на значок Orvanta у часов. Там же есть «Выход», если музыку "
        "нужно выключить совсем.");
    dialog.buttons = {{QStringLiteral("Выйти совсем"), RootBridge::Answer::Yes, true},
                      {QStringLiteral("Свернуть к часам"), RootBridge::Answer::No, false}};
    const auto answer = co_await root.ask(std::move(dialog));
    // Stored whatever the answer, so the question is not repeated. No member is used after the
    // wait, as the object may be gone by then.
    Preferences::setValue(PrefKey::closeExplained, true);
    co_return answer == RootBridge::Answer::Yes;
}

} // namespace orvanta
