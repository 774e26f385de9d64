#include "core/detached.h"

#include <QLoggingCategory>

#include <exception>

namespace orvanta {

namespace {

// The arguments are a function pointer and a literal, so nothing dangles across the wait.
QCoro::Task<void> awaitAndLog(QCoro::Task<void> task, QMessageLogger::CategoryFunction category,
                              const char *what)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &error) {
        qCWarning(category).noquote() << what << "failed:" << error.what();
    } catch (...) {
        qCWarning(category).noquote() << what << "failed with an exception of an unknown type";
    }
}

} // namespace

void runDetached(QCoro::Task<void> task, QMessageLogger::CategoryFunction category,
                 const char *what)
{
    // The wrapper's own task is dropped here: it catches everything, so nothing is lost, and its
    // frame goes away when the awaited task ends.
    awaitAndLog(std::move(task), category, what);
}

} // namespace orvanta
