#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQmlIntegration/qqmlintegration.h>

namespace orvanta::ui {

// A cover picture: loads `source` through the cover loader, decoded at `decodeSize` times the
// window's pixel ratio, and paints it filling the item, with rounded corners when `radius` is
// not 0. Painting rounds the picture itself, so it works on every scene-graph backend.
class CoverImage : public QQuickPaintedItem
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

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void sourceChanged();
    void decodeSizeChanged();
    void radiusChanged();
    void statusChanged();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void reload();
    void setStatus(Status status);
    qreal devicePixelRatio() const;

    QUrl m_source;
    qreal m_decodeSize = 0;
    qreal m_radius = 0;
    Status m_status = Null;
    QImage m_image;
    int m_side = -1;       // pixels requested for the shown or awaited picture
    quint64 m_request = 0; // answers to older requests are ignored
};

} // namespace orvanta::ui
