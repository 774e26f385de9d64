#pragma once

#include <QObject>
#include <QtQmlIntegration/qqmlintegration.h>

namespace orvanta::ui {

// Whether the desktop asks for reduced motion. ORVANTA_REDUCED_MOTION=1/0 overrides the
// desktop's setting (tests, and people whose desktop offers no such switch).
bool reducedMotion();

class Motion : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool reduced READ reduced CONSTANT)

public:
    // Reads the setting when the engine creates its instance.
    explicit Motion(QObject *parent = nullptr);

    bool reduced() const { return m_reduced; }

private:
    bool m_reduced;
};

} // namespace orvanta::ui
