#pragma once

#include "desktop/tray_icon.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QWindow>

#include <memory>

namespace orvanta {

class OrvantaPlayer;

// The tray icon and the window's close behaviour: closing the window hides it (the music plays
// on); the tray brings it back, pauses, skips and quits for real.
class DesktopTray : public QObject
{
    Q_OBJECT

public:
    DesktopTray(OrvantaPlayer &player, std::unique_ptr<TrayIcon> icon, QObject *parent = nullptr);
    ~DesktopTray() override;

    // Takes the window's close requests and puts the icon in the tray.
    QCoro::Task<void> init(QWindow *window);

    QString toolTip() const { return m_toolTip; }
    const QList<TrayEntry> &menu() const { return m_menu; }
    QString iconPath() const;

    // A close request of the window (also reachable without a real close event).
    QCoro::Task<void> handleCloseRequest();
    QCoro::Task<void> choose(QString key);

    static constexpr int toolTipLimit = 120;

Q_SIGNALS:
    void quitRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void show();
    QCoro::Task<void> quit();
    void rebuildMenu();
    void updateToolTip();
    QCoro::Task<bool> askOnFirstClose();

    OrvantaPlayer &m_player;
    std::unique_ptr<TrayIcon> m_icon;
    QPointer<QWindow> m_window;
    bool m_rebuilding = false;
    bool m_intercepting = false;
    bool m_lastPlaying = false;
    bool m_menuBuilt = false;
    bool m_asking = false; // the first-close dialog is open
    QString m_toolTip;
    QList<TrayEntry> m_menu;
};

} // namespace orvanta
