#pragma once

#include <QString>
#include <QStringList>

namespace orvanta {

// Starts the verified installer as a process of its own that outlives the client.
class InstallerLauncher
{
public:
    virtual ~InstallerLauncher() = default;
    // True when the process started.
    virtual bool start(const QString &program, const QStringList &arguments) = 0;
};

class DetachedLauncher final : public InstallerLauncher
{
public:
    bool start(const QString &program, const QStringList &arguments) override;
};

} // namespace orvanta
