#include "desktop/tray_icon.h"

#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace orvanta {

SystemTrayIcon::SystemTrayIcon(QObject *parent)
    : TrayIcon(parent)
    , m_icon(std::make_unique<QSystemTrayIcon>())
{
    // A right press opens the context menu by itself; a left press shows the window.
    connect(m_icon.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    Q_EMIT leftClicked();
            });
}

SystemTrayIcon::~SystemTrayIcon() = default;

void SystemTrayIcon::setIconPath(const QString &path)
{
    m_icon->setIcon(QIcon(path));
}

void SystemTrayIcon::setToolTip(const QString &text)
{
    m_icon->setToolTip(text);
}

void SystemTrayIcon::setMenu(const QList<TrayEntry> &entries)
{
    auto menu = std::make_unique<QMenu>();
    for (const auto &entry : entries) {
        if (entry.key.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(entry.label);
        const QString key = entry.key;
        connect(action, &QAction::triggered, this, [this, key] { Q_EMIT entryChosen(key); });
    }
    m_icon->setContextMenu(menu.get());
    m_menu = std::move(menu); // the old menu goes only after the icon has let go of it
}

void SystemTrayIcon::show()
{
    m_icon->show();
}

void SystemTrayIcon::remove()
{
    m_icon->hide();
}

bool SystemTrayIcon::available() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

} // namespace orvanta
