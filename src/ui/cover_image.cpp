#include "cover_image.h"

#include "cover_loader.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

#include <cmath>

namespace orvanta::ui {

CoverImage::CoverImage(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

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
    update();
}

void CoverImage::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    reload();
}

void CoverImage::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    if (change != ItemDevicePixelRatioHasChanged && change != ItemSceneChange)
        return;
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
    if (!isComponentComplete())
        return;
    ++m_request;
    m_image = QImage();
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
        update();
        setStatus(image.isNull() ? Error : Ready);
    });
}

void CoverImage::paint(QPainter *painter)
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    const QRectF target(0, 0, width(), height());
    // Fill the frame: the centred part of the picture with the frame's proportions.
    QRectF source(QPointF(0, 0), QSizeF(m_image.size()));
    const qreal frameAspect = target.width() / target.height();
    if (source.width() / source.height() > frameAspect) {
        const qreal w = source.height() * frameAspect;
        source = QRectF((source.width() - w) / 2, 0, w, source.height());
    } else {
        const qreal h = source.width() / frameAspect;
        source = QRectF(0, (source.height() - h) / 2, source.width(), h);
    }
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_radius <= 0) {
        painter->drawImage(target, m_image, source);
        return;
    }
    // A textured rounded rectangle rather than a clip path: clip paths are not antialiased.
    painter->setRenderHint(QPainter::Antialiasing);
    QTransform transform;
    transform.scale(target.width() / source.width(), target.height() / source.height());
    transform.translate(-source.x(), -source.y());
    QBrush brush(m_image);
    brush.setTransform(transform);
    painter->setPen(Qt::NoPen);
    painter->setBrush(brush);
    painter->drawRoundedRect(target, m_radius, m_radius);
}

} // namespace orvanta::ui
