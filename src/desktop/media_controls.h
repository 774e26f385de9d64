#pragma once

#include <QObject>

#include <memory>

namespace orvanta {

class OrvantaPlayer;

// The desktop's own media controls (media keys, the panel's player widget, the lock screen)
// over the player. One back end per platform; the app holds it through this interface.
class MediaControls : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Offers the controls to the desktop; false, said once in the log, when it cannot.
    virtual bool start() = 0;

Q_SIGNALS:
    // The desktop asks to bring the window to the front, or to end the program.
    void raiseRequested();
    void quitRequested();
};

// The back end of this platform (MPRIS on the session bus on Linux), or null where there is none.
std::unique_ptr<MediaControls> makePlatformMediaControls(OrvantaPlayer &player);

} // namespace orvanta
