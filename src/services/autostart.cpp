#include "services/autostart.h"

#include "store/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <QDir>
#include <QSettings>
#endif

namespace orvanta {

namespace {

// An argument of an Exec line: quoted, with the characters the desktop entry rules reserve
// inside quotes escaped; then the backslashes doubled once more for the string value itself.
QString execArgument(const QString &argument)
{
    QString quoted;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted = u'"' + quoted + u'"';
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    // A literal percent sign is "%%" in an Exec line.
    quoted.replace(u'%', QStringLiteral("%%"));
    return quoted;
}

} // namespace

XdgAutostart::XdgAutostart(QString folder)
    : m_folder(std::move(folder))
{
}

QString XdgAutostart::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/autostart");
}

QString XdgAutostart::entryPath() const
{
    return m_folder + QStringLiteral("/orvanta.desktop");
}

QByteArray XdgAutostart::entryText(const QString &program)
{
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Orvanta\n"
                                        "Comment=Фоновая музыка для заведения\n"
                                        "Exec=%1 --autostart\n"
                                        "Icon=orvanta\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(execArgument(program));
    return text.toUtf8();
}

bool XdgAutostart::enable(const QString &program)
{
    const QByteArray text = entryText(program);
    // Renewed at every start: an entry that already says this is left alone (no write).
    if (QFile existing(entryPath());
        existing.open(QIODevice::ReadOnly) && existing.readAll() == text)
        return true;
    // One file under one name: an entry an older build wrote at another path is overwritten.
    return writeFileAtomically(entryPath(), text);
}

bool XdgAutostart::disable()
{
    QFile entry(entryPath());
    return !entry.exists() || entry.remove();
}

bool XdgAutostart::enabled() const
{
    return QFile::exists(entryPath());
}

#ifdef Q_OS_WIN
namespace {

// HKCU\Software\Microsoft\Windows\CurrentVersion\Run, value "Orvanta".
class RunKeyAutostart : public Autostart
{
public:
    bool enable(const QString &program) override
    {
        QSettings run(kKey, QSettings::NativeFormat);
        run.setValue(kValue, u'"' + QDir::toNativeSeparators(program) + u'"'
                                 + QStringLiteral(" --autostart"));
        run.sync();
        return run.status() == QSettings::NoError;
    }
    bool disable() override
    {
        QSettings run(kKey, QSettings::NativeFormat);
        run.remove(kValue);
        run.sync();
        return run.status() == QSettings::NoError;
    }
    bool enabled() const override
    {
        return QSettings(kKey, QSettings::NativeFormat).contains(kValue);
    }

private:
    static constexpr auto kKey =
        "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    static constexpr auto kValue = "Orvanta";
};

} // namespace

std::unique_ptr<Autostart> Autostart::forPlatform()
{
    return std::make_unique<RunKeyAutostart>();
}
#else
std::unique_ptr<Autostart> Autostart::forPlatform()
{
    return std::make_unique<XdgAutostart>(XdgAutostart::defaultFolder());
}
#endif

} // namespace orvanta
