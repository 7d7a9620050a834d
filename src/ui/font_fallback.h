#pragma once

class QApplication;

// Fonts shipped in "fonts" beside the executable (the Windows installation) serve as fallbacks behind the
// system's font, for the marks (✅, ❌, ⚠️) that GDI finds in no colour emoji font. Without the folder
// nothing changes.
void add_fallback_fonts(QApplication &app);
