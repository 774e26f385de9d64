#pragma once

// What the screen benchmarks share: the median of runs and waiting for a screen's first frame.

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <vector>

namespace screen_bench {

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

// Waits until `screen` shows an item called `rowName`, then for the next frame of `window`.
inline void waitForFirstFrame(QQuickWindow &window, QQuickItem *screen, const QString &rowName)
{
    QQuickItem *row = nullptr;
    while (!row || !row->isVisible()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        row = findItem(screen, rowName);
    }
    bool drawn = false;
    auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { drawn = true; });
    window.update();
    while (!drawn)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(connection);
}

} // namespace screen_bench
