#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include <memory>

namespace orvanta::testing {

// An offscreen window and a fresh engine with the app's QML modules, for loading one view from
// inline QML. A fresh engine per fixture also means fresh singletons (Motion reads
// ORVANTA_REDUCED_MOTION when created).
class QmlFixture
{
public:
    explicit QmlFixture(QSize windowSize = {800, 600});
    ~QmlFixture();

    // Creates `qml` (imports of QtQuick, Orvanta.Ui and Orvanta.Views are added) inside the
    // window; null with a test failure message when it does not load.
    QQuickItem *create(const QByteArray &qml);
    bool show();

    QQuickWindow &window() { return *m_window; }
    QQmlEngine &engine() { return m_engine; }

    // A child found by objectName anywhere below `root`, items and their Loader content
    // included.
    static QQuickItem *find(QObject *root, const QString &objectName);
    // The window's pixels; the window background is pure red so "nothing drawn" is visible.
    QImage grab();
    // Clicks the centre of `item` (or `point` in its coordinates).
    void click(QQuickItem *item);
    void click(QQuickItem *item, QPointF point);

    static constexpr QRgb kBackground = 0xFFFF0000;

private:
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QList<QPointer<QObject>> m_created;
};

} // namespace orvanta::testing
