// The user interface calls of a filter module's property page (the page base and the page a
// filter derives from it), bound to the user interface library (libwinui.so, beside the
// platform's library) when a page first makes one. strmbase_ui carries these definitions in
// place of a link to the library, so a process that loads a filter module and never shows its
// page (the converter) never loads the library, its fonts and their libraries.
//
// Each function here has the name and the declaration of ui.h and forwards to the library's
// own; it is hidden, so it never stands in for the library's function in anyone else's calls.
// A call the page makes that is not here leaves the module with an undefined name, which its
// link refuses (modules link with --no-undefined): add it here. When the library cannot be
// loaded, each call says so once on standard error and fails (null, FALSE, 0).
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "kernel/kernel.h"
#include "ui/ui.h"

#define PAGE_UI_CALL __attribute__((visibility("hidden")))

namespace {

void* Library() {
  static void* const library = [] {
    const std::string path = plat::PlatformHome() + "/libwinui.so";
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle)
      std::fprintf(stderr, "movrin platform: cannot load %s for a property page: %s\n", path.c_str(), ::dlerror());
    return handle;
  }();
  return library;
}

template <typename Function>
Function* Bind(Function*, const char* name) {
  void* library = Library();
  void* address = library ? ::dlsym(library, name) : nullptr;
  if (library && !address) std::fprintf(stderr, "movrin platform: %s lacks %s\n", "libwinui.so", name);
  return reinterpret_cast<Function*>(address);
}

// The library's function of this name and type, looked up once.
#define PAGE_UI_TARGET_AS(symbol, name, ...)                 \
  static decltype(&name) const target = Bind(&name, symbol); \
  if (!target) return {};                                    \
  return target(__VA_ARGS__)
#define PAGE_UI_TARGET(name, ...) PAGE_UI_TARGET_AS(#name, name, __VA_ARGS__)

}  // namespace

PAGE_UI_CALL HWND WINAPI CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                                            DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  PAGE_UI_TARGET(CreateDialogParamA, hInstance, lpTemplateName, hWndParent, lpDialogFunc, dwInitParam);
}
PAGE_UI_CALL BOOL WINAPI DestroyWindow(HWND hWnd) { PAGE_UI_TARGET(DestroyWindow, hWnd); }
PAGE_UI_CALL BOOL WINAPI IsWindow(HWND hWnd) { PAGE_UI_TARGET(IsWindow, hWnd); }
PAGE_UI_CALL BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) { PAGE_UI_TARGET(ShowWindow, hWnd, nCmdShow); }
PAGE_UI_CALL BOOL WINAPI InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
  PAGE_UI_TARGET(InvalidateRect, hWnd, lpRect, bErase);
}
PAGE_UI_CALL BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
  PAGE_UI_TARGET(MoveWindow, hWnd, X, Y, nWidth, nHeight, bRepaint);
}
PAGE_UI_CALL LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex) {
  PAGE_UI_TARGET(GetWindowLongPtrA, hWnd, nIndex);
}
PAGE_UI_CALL LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  PAGE_UI_TARGET(SetWindowLongPtrA, hWnd, nIndex, dwNewLong);
}
PAGE_UI_CALL UINT WINAPI GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax) {
  PAGE_UI_TARGET(GetDlgItemTextA, hDlg, nIDDlgItem, lpString, cchMax);
}

namespace plat::ui {
PAGE_UI_CALL bool DialogTemplateSize(HINSTANCE instance, int id, SIZE& size) {
  // A C++ function: the library names it in its mangled form.
  PAGE_UI_TARGET_AS("_ZN4plat2ui18DialogTemplateSizeEP11HINSTANCE__iR4SIZE", DialogTemplateSize, instance, id, size);
}
}  // namespace plat::ui
