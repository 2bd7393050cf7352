// The helpers of ours that the system's folders call, on the real Windows calls (see the
// headers in include/).
#include "ui/ui.h"

namespace plat::ui {

bool DialogTemplateSize(HINSTANCE instance, int id, SIZE& size) {
  HRSRC found = FindResourceA(instance, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(5));  // RT_DIALOG
  if (found == nullptr) return false;
  HGLOBAL loaded = LoadResource(instance, found);
  const auto* bytes = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
  if (bytes == nullptr || SizeofResource(instance, found) < sizeof(DLGTEMPLATE)) return false;
  // A plain template keeps its size at bytes 14 and 16; an extended one (signature 0xFFFF in
  // its second word) at 22 and 24. Both in dialog units.
  WORD signature = 0;
  memcpy(&signature, bytes + 2, sizeof signature);
  const size_t at = signature == 0xFFFF ? 22 : 14;
  short cx = 0, cy = 0;
  memcpy(&cx, bytes + at, sizeof cx);
  memcpy(&cy, bytes + at + 2, sizeof cy);
  // Dialog units to pixels, as the dialog manager does for the template's font: measured on
  // a hidden dialog made from the same template (a page's dialog is a child, so it gets a
  // hidden parent of its own).
  HWND parent = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  HWND probe = CreateDialogParamA(instance, MAKEINTRESOURCEA(id), parent, nullptr, 0);
  RECT r{0, 0, cx, cy};
  if (probe != nullptr) {
    MapDialogRect(probe, &r);
    DestroyWindow(probe);
  }
  if (parent != nullptr) DestroyWindow(parent);
  if (probe == nullptr) {
    const LONG units = GetDialogBaseUnits();
    r.right = MulDiv(cx, LOWORD(units), 4);
    r.bottom = MulDiv(cy, HIWORD(units), 8);
  }
  size.cx = r.right;
  size.cy = r.bottom;
  return true;
}

}  // namespace plat::ui
