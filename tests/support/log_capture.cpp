/*
 * Collects log lines by replacing Qt's process-wide message handler while a capture exists. Qt
 * takes a plain function, so the handler reaches the capture through a file-level pointer, which
 * limits it to one capture at a time.
 */
#include "log_capture.h"

#include <QMutexLocker>

namespace orvanta::testing {

namespace {
LogCapture *active = nullptr;
} // namespace

LogCapture::LogCapture(QString prefix)
    : m_prefix(std::move(prefix))
{
    Q_ASSERT(!active);
    active = this;
    m_previous = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    active = nullptr;
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&m_mutex);
    return m_lines;
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    const QString category = QString::fromLatin1(context.category ? context.category : "");
    if (active && category.startsWith(active->m_prefix)) {
        QMutexLocker lock(&active->m_mutex);
        active->m_lines.append(category + QStringLiteral(": ") + text);
    }
    // Called after the lock is released, so a previous handler that reads lines() does not
    // deadlock.
    if (active && active->m_previous)
        active->m_previous(type, context, text);
}

} // namespace orvanta::testing
