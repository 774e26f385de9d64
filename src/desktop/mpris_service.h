#pragma once

#include "desktop/media_controls.h"
#include "desktop/mpris_state.h"

#include <QDBusConnection>

namespace orvanta {

// The media controls of Linux desktops: an MPRIS 2 player on the session bus
// (org.mpris.MediaPlayer2.orvanta, the object /org/mpris/MediaPlayer2).
class MprisService final : public MediaControls
{
    Q_OBJECT
public:
    static constexpr auto serviceName = "org.mpris.MediaPlayer2.orvanta";
    static constexpr auto objectPath = "/org/mpris/MediaPlayer2";

    MprisService(OrvantaPlayer &player, QDBusConnection bus, MprisPlayerState::ArtLookup art = {},
                 QObject *parent = nullptr);
    ~MprisService() override;

    bool start() override;
    // The name it holds on the bus; empty before start or when there is no bus.
    QString busName() const { return m_busName; }
    MprisPlayerState &state() { return m_state; }

private:
    void announce(const QVariantMap &changed);

    QDBusConnection m_bus;
    MprisPlayerState m_state;
    QString m_busName;
};

} // namespace orvanta
