/*
 * Decides before the first window whether Qt Quick should draw in software, by asking the X server
 * and then, if needed, OpenGL itself.
 */
#include "app/scene_graph_backend.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>

#if defined(ORVANTA_WITH_XCB) && QT_CONFIG(xcb)
#include <xcb/xcb.h>
#define ORVANTA_HAS_XCB 1
#endif

namespace orvanta {

namespace {

#ifdef ORVANTA_HAS_XCB
// Sends the query and blocks for its answer; a failed request counts as an absent extension.
bool hasExtension(xcb_connection_t *connection, const char *name)
{
    const auto cookie = xcb_query_extension(connection, static_cast<uint16_t>(qstrlen(name)), name);
    xcb_query_extension_reply_t *reply = xcb_query_extension_reply(connection, cookie, nullptr);
    const bool present = reply && reply->present;
    // xcb hands the reply over to the caller; free accepts the null of a failed request.
    free(reply);
    return present;
}
#endif

// On X, without a direct-rendering extension (DRI3, DRI2, or the NVIDIA driver's own) every
// OpenGL context is rasterised in software. Asking the server needs no OpenGL at all.
bool xServerRendersInSoftware()
{
#ifdef ORVANTA_HAS_XCB
    // Null on other platforms such as Wayland, which leaves the decision to the OpenGL probe.
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return false;
    xcb_connection_t *connection = x11->connection();
    return !hasExtension(connection, "DRI3") && !hasExtension(connection, "DRI2")
           && !hasExtension(connection, "NV-GLX");
#else
    return false;
#endif
}

bool openGlIsSoftware()
{
    QOpenGLContext context;
    QOffscreenSurface surface;
    surface.create();
    // With no usable context, software drawing is the only choice left.
    if (!context.create() || !context.makeCurrent(&surface))
        return true;
    const auto *renderer = reinterpret_cast<const char *>(
        context.functions()->glGetString(GL_RENDERER));
    const QByteArray name = QByteArray(renderer ? renderer : "").toLower();
    context.doneCurrent();
    // The name was lowered first, so "llvmpipe (LLVM ...)" and "Software Rasterizer" both match.
    return name.contains("llvmpipe") || name.contains("softpipe") || name.contains("software");
}

} // namespace

void chooseSceneGraphBackend()
{
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")
        || QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
    // Evaluation stops at the first true, so the probe that loads OpenGL runs last and only when
    // the cheaper checks did not settle it.
    if (qEnvironmentVariableIntValue("LIBGL_ALWAYS_SOFTWARE") == 1 || xServerRendersInSoftware()
        || openGlIsSoftware())
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

} // namespace orvanta
