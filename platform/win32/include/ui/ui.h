// The Windows build's stand-in for our user-interface header: windows, dialogs, message boxes
// and the common dialogs are Windows' own. One helper of ours remains, for the property page.
#pragma once

#include <windows.h>
#include <commdlg.h>

namespace plat::ui {
// The pixel size of dialog `id` of module `instance` as CreateDialogParamA would make it;
// false when the module has no such dialog.
bool DialogTemplateSize(HINSTANCE instance, int id, SIZE& size);
}  // namespace plat::ui
