/*
 * Turns a picture's address into a scene-graph texture in two stages. Changes to the source,
 * decode size or pixel ratio can lead to reload(), which takes the picture from the loader's cache
 * or waits for its callback. When the scene is next drawn, updatePaintNode() has frameImage()
 * crop, scale and round it. The flag m_frameChanged links the stages: code that alters the visible
 * result sets it, and making a new texture clears it.
 */
#include "cover_image.h"

#include "cover_loader.h"

#include <QGuiApplication>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>

#include <cmath>

namespace orvanta::ui {

CoverImage::CoverImage(QQuickItem *parent)
    : QQuickItem(parent)
{
    // Qt Quick calls updatePaintNode() only for items with this flag.
    setFlag(ItemHasContents);
}

// For example, 45 logical pixels at a ratio of 1.5 make 67.5, which gives 68.
int CoverImage::decodeSide(qreal size, qreal devicePixelRatio)
{
    return static_cast<int>(std::lround(size * devicePixelRatio));
}

void CoverImage::setSource(const QUrl &source)
{
    if (source == m_source)
        return;
    m_source = source;
    Q_EMIT sourceChanged();
    reload();
}

void CoverImage::setDecodeSize(qreal size)
{
    if (qFuzzyCompare(size, m_decodeSize))
        return;
    m_decodeSize = size;
    Q_EMIT decodeSizeChanged();
    reload();
}

void CoverImage::setRadius(qreal radius)
{
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    Q_EMIT radiusChanged();
    // The radius affects only the texture, so the decoded picture is kept.
    m_frameChanged = true;
    update();
}

void CoverImage::componentComplete()
{
    // The base call must come first: it makes isComponentComplete() true, which reload() checks.
    QQuickItem::componentComplete();
    reload();
}

void CoverImage::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change != ItemDevicePixelRatioHasChanged && change != ItemSceneChange)
        return;
    m_frameChanged = true;
    // A new ratio that still rounds to the same side needs a new texture but no new decoding.
    if (m_decodeSize > 0 && decodeSide(m_decodeSize, devicePixelRatio()) != m_side)
        reload();
}

qreal CoverImage::devicePixelRatio() const
{
    if (const QQuickWindow *win = window())
        return win->effectiveDevicePixelRatio();
    return qApp ? qApp->devicePixelRatio() : 1.0;
}

void CoverImage::setStatus(Status status)
{
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void CoverImage::reload()
{
    // While QML is still setting the initial properties nothing is loaded; componentComplete()
    // then loads once with the final values.
    if (!isComponentComplete())
        return;
    // Raised even for an empty source, so an answer still on its way cannot bring the old picture
    // back.
    ++m_request;
    m_image = QImage();
    m_frameChanged = true;
    update();
    if (m_source.isEmpty()) {
        m_side = -1;
        setStatus(Null);
        return;
    }
    m_side = m_decodeSize > 0 ? decodeSide(m_decodeSize, devicePixelRatio()) : 0;
    CoverLoader &loader = CoverLoader::instance();
    if (QImage image = loader.cached(m_source, m_side); !image.isNull()) {
        m_image = image;
        setStatus(Ready);
        return;
    }
    setStatus(Loading);
    const quint64 request = m_request;
    loader.load(m_source, m_side, this, [this, request](const QImage &image) {
        if (request != m_request)
            return;
        m_image = image;
        m_frameChanged = true;
        update();
        setStatus(image.isNull() ? Error : Ready);
    });
}

void CoverImage::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        m_frameChanged = true;
        update();
    }
}

QSGNode *CoverImage::updatePaintNode(QSGNode *node, UpdatePaintNodeData *)
{
    const qreal ratio = devicePixelRatio();
    const QSize pixels(static_cast<int>(std::lround(width() * ratio)),
                       static_cast<int>(std::lround(height() * ratio)));
    if (m_image.isNull() || pixels.isEmpty()) {
        // The node goes with its texture; a later picture starts again from a null node.
        delete node;
        return nullptr;
    }
    auto *imageNode = static_cast<QSGImageNode *>(node);
    if (!imageNode) {
        imageNode = window()->createImageNode();
        // The node then deletes its texture when it is replaced or when the node itself goes.
        imageNode->setOwnsTexture(true);
        imageNode->setFiltering(QSGTexture::Linear);
        // A new node has no texture yet, even if the frame was unchanged.
        m_frameChanged = true;
    }
    if (m_frameChanged) {
        const QImage frame = frameImage(m_image, pixels, m_radius * ratio);
        imageNode->setTexture(window()->createTextureFromImage(frame));
        m_frameChanged = false;
    }
    imageNode->setRect(boundingRect());
    return imageNode;
}

QImage CoverImage::frameImage(const QImage &image, QSize size, qreal radius)
{
    if (image.isNull() || size.isEmpty())
        return {};
    // The centred part of the picture with the frame's proportions.
    QRectF source(QPointF(0, 0), QSizeF(image.size()));
    const qreal frameAspect = qreal(size.width()) / size.height();
    // A wider picture loses its sides, otherwise top and bottom. A 300x200 picture in a 100x100
    // frame has aspect 1.5 against 1, so w is 200 and the part starts at x = 50.
    if (source.width() / source.height() > frameAspect) {
        const qreal w = source.height() * frameAspect;
        source = QRectF((source.width() - w) / 2, 0, w, source.height());
    } else {
        const qreal h = source.width() / frameAspect;
        source = QRectF(0, (source.height() - h) / 2, source.width(), h);
    }
    // Equal sizes mean equal proportions, so nothing was cropped above and the picture can be
    // returned as it is.
    if (radius <= 0 && image.size() == size)
        return image;
    const QRectF target(QPointF(0, 0), QSizeF(size));
    QImage frame(size, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(1);
    // A new QImage holds undefined pixels, and the corners outside the rounded rectangle are never
    // painted.
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (radius <= 0) {
        painter.drawImage(target, image, source);
        return frame;
    }
    // A textured rounded rectangle rather than a clip path: clip paths are not antialiased.
    painter.setRenderHint(QPainter::Antialiasing);
    QTransform transform;
    // The translation, though written last, acts on a point first. In the 300x200 example x = 250
    // becomes 200, then 100 at scale 0.5, the frame's right edge.
    transform.scale(target.width() / source.width(), target.height() / source.height());
    transform.translate(-source.x(), -source.y());
    QBrush brush(image);
    brush.setTransform(transform);
    painter.setPen(Qt::NoPen);
    painter.setBrush(brush);
    painter.drawRoundedRect(target, radius, radius);
    return frame;
}

} // namespace orvanta::ui
