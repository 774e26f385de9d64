#pragma once

#include <QCoroTask>
#include <QMessageLogger>

namespace orvanta {

// Starts a task that nobody awaits (a button's action, a timer's work). QCoro drops the
// exception of a task that is not awaited, so the task is awaited here and an exception is
// logged as one warning under `category` (a module's lcX), naming `what`. `what` must outlive
// the task: pass a literal. UI thread.
void runDetached(QCoro::Task<void> task, QMessageLogger::CategoryFunction category,
                 const char *what);

} // namespace orvanta
