#pragma once

#include <QByteArray>
#include <QString>

namespace orvanta::ui {

// The bytes of a file embedded in the program's resources, for readers that
// keep them for the life of the process (fonts). Stored uncompressed, they are
// used where they lie, in the program's own read-only pages, instead of being
// copied to the heap; a compressed one is unpacked. Empty when there is no such
// resource.
QByteArray embeddedData(const QString &resourcePath);

} // namespace orvanta::ui
