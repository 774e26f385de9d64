/*
 * Looks up a resource and returns either an array that points straight at its stored bytes or,
 * when they are compressed, an unpacked array that owns its memory.
 */
#include "embedded_data.h"

#include <QResource>

namespace orvanta::ui {

QByteArray embeddedData(const QString &resourcePath)
{
    const QResource resource(resourcePath);
    if (!resource.isValid() || !resource.data())
        return {};
    if (resource.compressionAlgorithm() == QResource::NoCompression)
        return QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()),
                                       qsizetype(resource.size()));
    return resource.uncompressedData();
}

} // namespace orvanta::ui
