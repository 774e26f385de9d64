/*
 * Loads a view from inline QML into a real window and drives it with simulated mouse events. The
 * constructor prepares the engine, create() places the view under the window's content item, and
 * show() waits for exposure before a test clicks or grabs. The fixture owns what create() returns
 * and deletes it before the window and engine go.
 */
#include "qml_fixture.h"

#include "ui/qml_setup.h"

#include <QQmlComponent>
#include <QTest>

namespace orvanta::testing {

QmlFixture::QmlFixture(QSize windowSize)
    : m_window(std::make_unique<QQuickWindow>())
{
    ui::prepareEngine(m_engine);
    m_window->setColor(QColor::fromRgb(kBackground));
    m_window->resize(windowSize);
}

QmlFixture::~QmlFixture()
{
    // A test may have deleted an item already; its QPointer is then null and the delete does
    // nothing.
    for (const auto &object : m_created)
        delete object.data();
}

QQuickItem *QmlFixture::create(const QByteArray &qml)
{
    QQmlComponent component(&m_engine);
    component.setData("import QtQuick\nimport Orvanta.Ui\nimport Orvanta.Views\n" + qml,
                      QUrl(QStringLiteral("file:///inline/View.qml")));
    QObject *object = component.create();
    if (!object) {
        qWarning().noquote() << component.errorString();
        return nullptr;
    }
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item) {
        delete object;
        return nullptr;
    }
    // This sets only the visual parent, not the owner, hence the entry in m_created.
    item->setParentItem(m_window->contentItem());
    m_created.append(item);
    return item;
}

bool QmlFixture::show()
{
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        return false;
    // Park the pointer in the far corner so no view starts out hovered.
    QTest::mouseMove(m_window.get(), QPoint(m_window->width() - 1, m_window->height() - 1));
    return true;
}

QQuickItem *QmlFixture::find(QObject *root, const QString &objectName)
{
    if (!root)
        return nullptr;
    if (root->objectName() == objectName)
        return qobject_cast<QQuickItem *>(root);
    if (auto *item = qobject_cast<QQuickItem *>(root)) {
        // Visual children are searched first because Loader content hangs there; the QObject
        // children below add non-visual branches.
        for (QQuickItem *child : item->childItems()) {
            if (QQuickItem *found = find(child, objectName))
                return found;
        }
    }
    for (QObject *child : root->children()) {
        if (QQuickItem *found = find(child, objectName))
            return found;
    }
    return nullptr;
}

QImage QmlFixture::grab()
{
    return m_window->grabWindow();
}

void QmlFixture::click(QQuickItem *item)
{
    click(item, QPointF(item->width() / 2, item->height() / 2));
}

void QmlFixture::click(QQuickItem *item, QPointF point)
{
    const QPoint scenePoint = item->mapToScene(point).toPoint();
    QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, scenePoint);
}

} // namespace orvanta::testing
