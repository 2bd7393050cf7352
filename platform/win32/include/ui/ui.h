// The Windows build's stand-in for our user-interface header: windows, dialogs, message boxes
// and the common dialogs are Windows' own. What remains of ours is what the forms runtime sets
// on its controls beyond the Win32 calls (colours, fonts, images, names), the message pump a
// polling loop calls, and the property page's dialog size; ../forms_win32.cpp and
// ../win32_shims.cpp do them with user32 and gdi32.
#pragma once

#include <windows.h>
#include <commdlg.h>

#include "ui/control_settings.h"

namespace plat::ui {

// Handles every queued message, then returns (DoEvents).
void PumpPendingMessages();

// Windows substitutes fonts itself.
inline void InstallFontSubstitutes() {}
// Clicks a button (BN_CLICKED to the parent) or a notifying static; false when disabled or
// hidden.
bool Click(HWND hWnd);

// The pixel size of dialog `id` of module `instance` as CreateDialogParamA would make it;
// false when the module has no such dialog.
bool DialogTemplateSize(HINSTANCE instance, int id, SIZE& size);

}  // namespace plat::ui
