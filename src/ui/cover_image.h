#pragma once

#include <QImage>
#include <QQuickItem>
#include <QUrl>
#include <QtQmlIntegration/qqmlintegration.h>

namespace orvanta::ui {

// A cover picture: loads `source` through the cover loader, decoded at `decodeSize` times the
// window's pixel ratio, and shows it filling the item, with rounded corners when `radius` is
// not 0. The corners are cut into the picture itself, so they work on every scene-graph backend.
//
// The item shows its picture as a texture made from the frame image (frameImage()), which shares
// its pixels with the decoded cover whenever nothing has to be cut: lists hold many covers, and a
// painted item would keep two more copies of each.
class CoverImage : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(qreal decodeSize READ decodeSize WRITE setDecodeSize NOTIFY decodeSizeChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(QSize decodedSize READ decodedSize NOTIFY statusChanged)

public:
    enum Status { Null, Loading, Ready, Error };
    Q_ENUM(Status)

    explicit CoverImage(QQuickItem *parent = nullptr);

    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    // Side of the frame in logical pixels; 0 decodes the picture at its own size.
    qreal decodeSize() const { return m_decodeSize; }
    void setDecodeSize(qreal size);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    Status status() const { return m_status; }
    QSize decodedSize() const { return m_image.size(); }

    // Pixels decoded for a frame side at a pixel ratio, rounded half away from zero.
    static int decodeSide(qreal size, qreal devicePixelRatio);
    // What the item shows in a frame of `size` pixels: the centred part of `image` with the
    // frame's proportions, scaled to it, its corners cut round with `radius` pixels. The picture
    // itself (its pixels shared) when it already is that.
    static QImage frameImage(const QImage &image, QSize size, qreal radius);

Q_SIGNALS:
    void sourceChanged();
    void decodeSizeChanged();
    void radiusChanged();
    void statusChanged();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    QSGNode *updatePaintNode(QSGNode *node, UpdatePaintNodeData *data) override;

private:
    void reload();
    void setStatus(Status status);
    qreal devicePixelRatio() const;

    QUrl m_source;
    qreal m_decodeSize = 0;
    qreal m_radius = 0;
    Status m_status = Null;
    QImage m_image;
    bool m_frameChanged = true; // the texture must be made again
    int m_side = -1;            // pixels requested for the shown or awaited picture
    quint64 m_request = 0;      // answers to older requests are ignored
};

} // namespace orvanta::ui
