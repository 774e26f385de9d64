#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace orvanta {

// One running copy per user and settings folder. The first copy listens on a local socket that
// only its user can reach; a later start finds it there, asks it to show its window and ends
// instead of starting a second player on the same settings and offline library.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        Listening,   // no copy was running: this one now answers later starts
        OtherShown,  // a running copy was asked to show its window and said it would
        OtherSilent, // a copy accepted the connection but did not answer in time
        Unavailable, // no socket could be used: this copy runs without the check (logged)
    };

    // `name`: a QLocalServer name; on Unix a full socket path.
    explicit SingleInstance(QString name, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The socket in the user's private runtime folder, named after the settings folder (copies
    // with separate settings do not share anything); empty when there is no private folder.
    static QString defaultName();

    // Asks a running copy to show its window, or becomes the copy that others ask.
    QCoro::Task<Outcome> claim();

    QString name() const { return m_name; }

    static constexpr int answerTimeoutMs = 3000;
    // Connections served at once; each is closed after answerTimeoutMs at the latest.
    static constexpr int maxConnections = 8;
    int openConnections() const { return m_connections; }

Q_SIGNALS:
    void showRequested();

private:
    QString lockPath() const;
    void serve(QLocalSocket *connection);

    QString m_name;
    QLocalServer *m_server = nullptr;
    int m_connections = 0;
};

} // namespace orvanta
