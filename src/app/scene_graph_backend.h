#pragma once

namespace orvanta {

// Picks Qt Quick's software renderer where OpenGL would only be a software rasteriser: there it
// costs more CPU, and loading the rasteriser (Mesa's llvmpipe) alone adds some 50 MB to the
// process. QT_QUICK_BACKEND, when set, is the user's choice and is left alone.
// Call after the application object exists and before the first window.
void chooseSceneGraphBackend();

} // namespace orvanta
