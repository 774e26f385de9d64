#pragma once

#include <QString>

#include <memory>

namespace orvanta {

// Starting the program when the person logs in to the computer: one entry the desktop reads,
// naming the program by its absolute path and asking for the quiet start (`--autostart`).
class Autostart
{
public:
    virtual ~Autostart() = default;

    // Writes the entry for `program`, replacing one that names another path. False when it
    // cannot be written.
    virtual bool enable(const QString &program) = 0;
    // Removes the entry; true when none is left.
    virtual bool disable() = 0;
    virtual bool enabled() const = 0;

    // The platform's own: the XDG autostart folder on Linux, the Run key on Windows.
    static std::unique_ptr<Autostart> forPlatform();
};

// $XDG_CONFIG_HOME/autostart/orvanta.desktop, as the XDG autostart rules read it.
class XdgAutostart : public Autostart
{
public:
    // `folder`: the autostart folder (created when missing).
    explicit XdgAutostart(QString folder);
    static QString defaultFolder();

    bool enable(const QString &program) override;
    bool disable() override;
    bool enabled() const override;

    QString entryPath() const;
    // The entry's text for `program`.
    static QByteArray entryText(const QString &program);

private:
    QString m_folder;
};

} // namespace orvanta
