// A small program for the user-interface tests that need a process of their own:
//   ui_probe box STYLE TITLE TEXT   shows a message box, prints the answer's number
//   ui_probe open|save TITLE FLAGS [FILTER]
//                                   shows a file dialog (filter FILTER, parts separated by "|",
//                                   else "ZMV File|*.zmv|All Files|*.*"), prints the chosen path
//                                   or "cancel"
//   ui_probe window                 shows a window with a label, an edit and a button and runs
//                                   the message loop until the window is gone, prints "closed"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/ui.h"

namespace {

LRESULT CALLBACK MainProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(h, msg, wp, lp);
}

int ShowWindowAndLoop() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = MainProc;
  wc.lpszClassName = "ProbeMain";
  RegisterClassA(&wc);
  HWND main = CreateWindowExA(0, "ProbeMain", "Probe window", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, 10, 10, 300, 120,
                              nullptr, nullptr, nullptr, nullptr);
  HWND label =
      CreateWindowExA(0, "STATIC", "Name:", WS_CHILD | WS_VISIBLE, 8, 8, 60, 16, main, nullptr, nullptr, nullptr);
  HWND edit = CreateWindowExA(0, "EDIT", "typed", WS_CHILD | WS_VISIBLE | WS_BORDER, 72, 8, 200, 20, main,
                              reinterpret_cast<HMENU>(100), nullptr, nullptr);
  HWND button = CreateWindowExA(0, "BUTTON", "Go", WS_CHILD | WS_VISIBLE | WS_DISABLED, 72, 40, 80, 24, main,
                                reinterpret_cast<HMENU>(101), nullptr, nullptr);
  plat::ui::SetName(label, "lblName");
  plat::ui::SetName(edit, "txtName");
  plat::ui::SetName(button, "cmdGo");
  plat::ui::SetColors(label, RGB(128, 128, 128), plat::ui::kDefaultColor);
  ShowWindow(main, SW_SHOWNORMAL);
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  std::printf("closed %d\n", IsWindow(main) ? 0 : 1);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "box") == 0) {
    const int answer = MessageBoxA(nullptr, argv[4], argv[3], static_cast<UINT>(std::strtoul(argv[2], nullptr, 0)));
    std::printf("%d\n", answer);
    return 0;
  }
  if (argc >= 4 && (std::strcmp(argv[1], "open") == 0 || std::strcmp(argv[1], "save") == 0)) {
    char file[MAX_PATH] = "";
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    std::string filter = argc >= 5 ? argv[4] : "ZMV File|*.zmv|All Files|*.*";
    filter += '|';
    for (char& c : filter)
      if (c == '|') c = '\0';
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrTitle = argv[2];
    ofn.Flags = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 0));
    const BOOL ok = argv[1][0] == 'o' ? GetOpenFileNameA(&ofn) : GetSaveFileNameA(&ofn);
    std::printf("%s\n", ok ? file : "cancel");
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "window") == 0) return ShowWindowAndLoop();
  std::fprintf(stderr, "usage: ui_probe box STYLE TITLE TEXT | open|save TITLE FLAGS [FILTER] | window\n");
  return 2;
}
