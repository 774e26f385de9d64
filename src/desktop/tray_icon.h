#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace orvanta {

// One entry of the tray menu; an empty key is a separator.
struct TrayEntry
{
    QString key;
    QString label;
    bool operator==(const TrayEntry &) const = default;
};

// The tray facility as DesktopTray uses it.
class TrayIcon : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void setIconPath(const QString &path) = 0;
    virtual void setToolTip(const QString &text) = 0;
    virtual void setMenu(const QList<TrayEntry> &entries) = 0;
    virtual void show() = 0;
    virtual void remove() = 0;
    // Whether the desktop has a tray to put the icon in.
    virtual bool available() const = 0;

Q_SIGNALS:
    void leftClicked();
    void entryChosen(const QString &key);
};

// QSystemTrayIcon with a QMenu (the one place the app uses Qt Widgets).
class SystemTrayIcon final : public TrayIcon
{
    Q_OBJECT
public:
    explicit SystemTrayIcon(QObject *parent = nullptr);
    ~SystemTrayIcon() override;

    void setIconPath(const QString &path) override;
    void setToolTip(const QString &text) override;
    void setMenu(const QList<TrayEntry> &entries) override;
    void show() override;
    void remove() override;
    bool available() const override;

private:
    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::unique_ptr<QMenu> m_menu;
};

} // namespace orvanta
