#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace orvanta::testing {

// Records the messages of the categories whose names begin with `prefix` as "category: text"
// for as long as it lives, and hands every message on to the handler installed before it (so
// Qt Test still prints them and QTest::ignoreMessage still works). One at a time; messages from
// any thread.
class LogCapture
{
public:
    explicit LogCapture(QString prefix = QStringLiteral("orvanta."));
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text);

    QString m_prefix;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};

} // namespace orvanta::testing
