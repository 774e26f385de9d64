#pragma once

class QQmlEngine;

namespace orvanta::ui {

// Registers the embedded font families (Manrope and Unbounded) and makes
// Manrope the application's default. Call after the QGuiApplication exists; later calls do
// nothing. False when a family could not be registered.
bool loadFonts();

// Everything an engine needs before it loads the app's QML: the fonts, the icon images
// (image://icon/...), and the resource path under which the embedded QML modules (Orvanta,
// Orvanta.Ui, Orvanta.Views) live.
void prepareEngine(QQmlEngine &engine);

} // namespace orvanta::ui
