// Renders the app's image assets from their SVG source at build time:
//   render_assets <logo.svg> <logo.png> <app_icon.ico>
// The icon holds 16, 32 and 48 px bitmaps and a 256 px PNG, the layout Windows expects.

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>
#include <QtEndian>

#include <cstdio>

namespace {

// Draws one SVG at several sizes and packs the results into an icon and a standalone PNG. Each
// size is drawn from the vector source again, not scaled from a larger bitmap. The entries are
// encoded in memory first because the icon's directory, which precedes them, has to state their
// sizes and offsets. main() writes the PNG before it builds the icon, and a failure there skips
// the icon.
QImage render(QSvgRenderer &svg, int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so without this the uncovered areas would show
    // garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter, QRectF(0, 0, side, side));
    painter.end();
    // bitmapEntry() copies channel values as they are stored, so the colours must no longer be
    // multiplied by alpha.
    return image.convertToFormat(QImage::Format_ARGB32);
}

void put16(QByteArray &out, quint16 value)
{
    value = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&value), 2);
}

void put32(QByteArray &out, quint32 value)
{
    value = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&value), 4);
}

// A 32-bit DIB as stored in an icon: header with doubled height, bottom-up BGRA rows, then the
// 1-bit transparency mask.
QByteArray bitmapEntry(const QImage &image)
{
    const int w = image.width();
    const int h = image.height();
    // Mask rows are padded to 4 bytes: 16 px needs 2 bytes and takes 4, 48 px needs 6 and takes 8.
    const int maskStride = ((w + 31) / 32) * 4;
    QByteArray out;
    put32(out, 40);
    put32(out, quint32(w));
    put32(out, quint32(h * 2));
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);
    // For 16 px: 1024 bytes of colour plus 64 of mask, 1088; with the 40-byte header the entry is
    // 1128 bytes.
    put32(out, quint32(w * h * 4 + maskStride * h));
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    for (int y = h - 1; y >= 0; --y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            out.append(char(qBlue(row[x])));
            out.append(char(qGreen(row[x])));
            out.append(char(qRed(row[x])));
            out.append(char(qAlpha(row[x])));
        }
    }
    for (int y = h - 1; y >= 0; --y) {
        QByteArray mask(maskStride, '\0');
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. Partly
            // transparent pixels stay 0 here and rely on their alpha byte.
            if (qAlpha(row[x]) == 0)
                mask[x / 8] = char(mask[x / 8] | (0x80 >> (x % 8)));
        }
        out.append(mask);
    }
    return out;
}

QByteArray pngEntry(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray icon(QSvgRenderer &svg)
{
    const int sides[] = {16, 32, 48, 256};
    QList<QByteArray> entries;
    for (int side : sides) {
        const QImage image = render(svg, side);
        entries.append(side >= 256 ? pngEntry(image) : bitmapEntry(image));
    }
    QByteArray out;
    put16(out, 0);
    put16(out, 1); // icon
    put16(out, quint16(entries.size()));
    // Image data starts after the 6-byte header and four 16-byte records, at 70; the second image
    // follows the 1128-byte first one, at 1198.
    quint32 offset = 6 + 16 * quint32(entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        const int side = sides[i];
        out.append(char(side >= 256 ? 0 : side)); // 0 stands for 256
        out.append(char(side >= 256 ? 0 : side));
        out.append('\0'); // no palette
        out.append('\0');
        put16(out, 1);  // planes
        put16(out, 32); // bits per pixel
        put32(out, quint32(entries[i].size()));
        put32(out, offset);
        offset += quint32(entries[i].size());
    }
    // Must keep the order of the loop above, since the offsets were summed in it.
    for (const QByteArray &entry : entries)
        out.append(entry);
    return out;
}

bool write(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file and replaces the target on commit(), so a failed write
    // leaves an earlier asset intact.
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: render_assets <logo.svg> <logo.png> <app_icon.ico>\n");
        return 2;
    }
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "render_assets: cannot read %s\n", argv[1]);
        return 1;
    }
    if (!write(QString::fromLocal8Bit(argv[2]), pngEntry(render(svg, 256)))
        || !write(QString::fromLocal8Bit(argv[3]), icon(svg))) {
        std::fprintf(stderr, "render_assets: cannot write the assets\n");
        return 1;
    }
    return 0;
}
