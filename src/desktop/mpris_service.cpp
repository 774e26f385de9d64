/*
 * Puts a player on the session bus as an MPRIS object that other programs can read and control.
 * Two adaptors, children of the service, carry the D-Bus interfaces: incoming calls become signals
 * of the service or calls on the shared MprisPlayerState, and property reads are mostly answered
 * from that state's last published values. In the other direction, the state's propertiesChanged
 * goes out as a PropertiesChanged message and its seeked as a D-Bus signal. Construction only
 * wires this up; nothing shows on the bus until start() has registered the object and a name.
 */
#include "desktop/mpris_service.h"

#include "desktop/desktop_log.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusMessage>

namespace orvanta {

namespace {

// Has to equal the interface in the class info of MprisPlayerAdaptor: listeners match a
// PropertiesChanged message to its properties by this name.
constexpr auto kPlayerInterface = "org.mpris.MediaPlayer2.Player";

// org.mpris.MediaPlayer2: who the player is; Raise and Quit.
class MprisRootAdaptor final : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ yes)
    Q_PROPERTY(bool CanRaise READ yes)
    Q_PROPERTY(bool HasTrackList READ no)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ none)
    Q_PROPERTY(QStringList SupportedMimeTypes READ none)

public:
    explicit MprisRootAdaptor(MprisService *service)
        : QDBusAbstractAdaptor(service)
        , m_service(service)
    {
    }

    bool yes() const { return true; }
    bool no() const { return false; }
    QString identity() const { return QStringLiteral("Orvanta"); }
    QString desktopEntry() const { return QStringLiteral("orvanta"); }
    QStringList none() const { return {}; }

public Q_SLOTS:
    // Nothing is raised or quit here; the request leaves as a signal of the service for its
    // receivers to act on.
    void Raise() { Q_EMIT m_service->raiseRequested(); }
    void Quit() { Q_EMIT m_service->quitRequested(); }

private:
    MprisService *m_service;
};

// org.mpris.MediaPlayer2.Player over the player's state.
class MprisPlayerAdaptor final : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(QString LoopStatus READ loopStatus WRITE setLoopStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(bool Shuffle READ shuffle WRITE setShuffle)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)

public:
    MprisPlayerAdaptor(MprisService *service, MprisPlayerState &state)
        : QDBusAbstractAdaptor(service)
        , m_state(state)
    {
        // Signal to signal: the adaptor's own Seeked is the one exported on the bus, so the
        // state's signal is re-emitted through it, in microseconds.
        connect(&state, &MprisPlayerState::seeked, this, &MprisPlayerAdaptor::Seeked);
    }

    // These getters read the published snapshot, not the player, so a client sees the values that
    // were last announced. A change in the player shows here only once the queued publish of the
    // state has run.
    QString playbackStatus() const { return value("PlaybackStatus").toString(); }
    QString loopStatus() const { return value("LoopStatus").toString(); }
    void setLoopStatus(const QString &status) { m_state.setLoopStatus(status); }
    double rate() const { return 1.0; }
    void setRate(double) {} // one speed only, as MinimumRate and MaximumRate say
    bool shuffle() const { return value("Shuffle").toBool(); }
    void setShuffle(bool on) { m_state.setShuffle(on); }
    QVariantMap metadata() const { return value("Metadata").toMap(); }
    double volume() const { return value("Volume").toDouble(); }
    void setVolume(double volume) { m_state.setVolume(volume); }
    // Read live from the player, since the snapshot has no Position.
    qlonglong position() const { return m_state.positionUs(); }
    bool canGoNext() const { return value("CanGoNext").toBool(); }
    bool canGoPrevious() const { return value("CanGoPrevious").toBool(); }
    bool canPlay() const { return value("CanPlay").toBool(); }
    bool canPause() const { return value("CanPause").toBool(); }
    bool canSeek() const { return value("CanSeek").toBool(); }
    bool canControl() const { return value("CanControl").toBool(); }

public Q_SLOTS:
    void Next() { m_state.next(); }
    void Previous() { m_state.previous(); }
    void Pause() { m_state.pause(); }
    void PlayPause() { m_state.playPause(); }
    void Stop() { m_state.stop(); }
    void Play() { m_state.play(); }
    void Seek(qlonglong offset) { m_state.seek(offset); }
    void SetPosition(const QDBusObjectPath &track, qlonglong position)
    {
        m_state.setPosition(track, position);
    }
    void OpenUri(const QString &) {} // no schemes are offered

Q_SIGNALS:
    void Seeked(qlonglong position);

private:
    // A name missing from the snapshot gives an invalid QVariant, which the getters turn into an
    // empty string, false or 0. The names must therefore match the keys in
    // MprisPlayerState::collect() exactly; a misspelt one fails silently.
    QVariant value(const char *name) const
    {
        return m_state.properties().value(QLatin1String(name));
    }

    MprisPlayerState &m_state;
};

} // namespace

MprisService::MprisService(OrvantaPlayer &player, QDBusConnection bus,
                           MprisPlayerState::ArtLookup art, QObject *parent)
    : MediaControls(parent)
    , m_bus(std::move(bus))
    , m_state(player, std::move(art))
{
    // Neither pointer is kept: the adaptors are children of this object, which deletes them. They
    // are attached before start(), so the object has both interfaces from the moment it is
    // registered.
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this, m_state);
    connect(&m_state, &MprisPlayerState::propertiesChanged, this, &MprisService::announce);
}

MprisService::~MprisService()
{
    // An empty name means start() was not called or failed, and a failed start() leaves nothing
    // registered.
    if (m_busName.isEmpty())
        return;
    m_bus.unregisterService(m_busName);
    m_bus.unregisterObject(QLatin1String(objectPath));
}

bool MprisService::start()
{
    if (!m_bus.isConnected()) {
        qCInfo(lcDesktop) << "no session bus: the desktop's media controls are off";
        return false;
    }
    // The object goes up before the name, so a client that sees the name appear finds the object
    // already answering.
    if (!m_bus.registerObject(QLatin1String(objectPath), this, QDBusConnection::ExportAdaptors)) {
        qCWarning(lcDesktop) << "media controls: the object cannot be registered:"
                             << m_bus.lastError().message();
        return false;
    }
    // With process id 4321 the second try below asks for the same name with ".instance4321" at its
    // end.
    QString name = QLatin1String(serviceName);
    if (!m_bus.registerService(name)) {
        // Another copy holds the name: each copy may add an instance of its own to it.
        name += QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid());
        if (!m_bus.registerService(name)) {
            qCWarning(lcDesktop) << "media controls: no name on the session bus:"
                                 << m_bus.lastError().message();
            m_bus.unregisterObject(QLatin1String(objectPath));
            return false;
        }
    }
    // Set last, as a name that is not empty is what lets announce() send and the destructor
    // unregister.
    m_busName = name;
    qCInfo(lcDesktop).noquote() << "media controls on the session bus as" << name;
    return true;
}

void MprisService::announce(const QVariantMap &changed)
{
    // Changes before a successful start() are not sent, but the state's snapshot still holds them
    // for the first property read.
    if (m_busName.isEmpty())
        return;
    auto message = QDBusMessage::createSignal(QLatin1String(objectPath),
                                              QStringLiteral("org.freedesktop.DBus.Properties"),
                                              QStringLiteral("PropertiesChanged"));
    // The last argument lists properties invalidated without a new value. It is empty because each
    // change carries its value, yet it must be there for the message to have the standard
    // signature.
    message << QString::fromLatin1(kPlayerInterface) << changed << QStringList();
    m_bus.send(message);
}

} // namespace orvanta

#include "mpris_service.moc"
