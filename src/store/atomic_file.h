#pragma once

#include <QByteArray>
#include <QString>

namespace orvanta {

// Writes `bytes` to `path` whole or not at all: into a temporary file beside it that is renamed
// over the old one (QSaveFile), so a crash or a full disk never leaves a torn file. Creates the
// folder when it is missing. False, with the reason in `why`, when the file was not written.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *why = nullptr);

} // namespace orvanta
