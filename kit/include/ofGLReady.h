#pragma once
// Whether the kit's GL context is current on the main thread. Everything that calls GL
// (textures, the renderer, the bitmap font) asks first, so objects made or destroyed without
// a context, before the window or after it, skip their GL work.
bool ofIsGLReady();
// Set by the window once its context is current; cleared before the context goes away,
// which first releases the kit's own GL objects made in it (the font's glyph texture).
void ofSetGLReady(bool ready);
