/*
 * Makes the target's folder, then hands the bytes to a QSaveFile, whose commit() is what replaces
 * the old file.
 */
#include "store/atomic_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace orvanta {

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *why)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        if (why)
            *why = QStringLiteral("cannot create the folder ") + folder;
        return false;
    }
    QSaveFile file(path);
    // The chain stops at its first failure, so a short write never reaches commit().
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    if (why)
        *why = file.errorString();
    file.cancelWriting();
    return false;
}

} // namespace orvanta
