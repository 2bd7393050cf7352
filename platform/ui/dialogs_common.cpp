// MessageBoxA and the common file dialogs: what both back ends share (checking the
// caller's structure, the record line, the DOS form of the answer, refusing a file that has
// none); the back end shows the box or dialog and brings the answer.
#include <cstddef>
#include <cstring>

#include "backend.h"
#include "kernel/kernel.h"
#include "record.h"
#include "window.h"

namespace plat::ui::detail {

std::vector<BoxButton> ButtonsOf(UINT style) {
  switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case 2: return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO: return {{IDYES, "&Yes"}, {IDNO, "&No"}};
    case 5: return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
    default: return {{IDOK, "OK"}};
  }
}

namespace {

// A host file whose name holds a backslash has no DOS form: a Windows program would read the
// backslash as a folder separator and name another file (DCIM\MOV001.ZMV beside DCIM/).
bool HasNoDosForm(const std::string& host) {
  return !host.empty() && host[0] == '/' && host.find('\\') != std::string::npos;
}

BOOL FileDialog(LPOPENFILENAMEA ofn, bool save) {
  Core& core = Core::Get();
  if (!ofn || ofn->lStructSize < offsetof(OPENFILENAMEA, pvReserved)) {
    core.lastDialogError = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
    core.lastDialogError = CDERR_INITIALIZATION;
    return FALSE;
  }
  FileDialogRequest req;
  req.save = save;
  req.owner = ofn->hwndOwner;
  req.title = ofn->lpstrTitle ? ofn->lpstrTitle : (save ? "Save As" : "Open");
  req.flags = ofn->Flags;
  req.initialFile.assign(ofn->lpstrFile, strnlen(ofn->lpstrFile, ofn->nMaxFile));
  if (const char* p = ofn->lpstrFilter) {
    std::vector<std::string> parts;
    while (*p) {
      parts.emplace_back(p);
      p += parts.back().size() + 1;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) req.filterText += "|";
      req.filterText += parts[i];
    }
    for (size_t i = 0; i + 1 < parts.size(); i += 2) req.filters.push_back({parts[i], parts[i + 1]});
  }

  FileDialogAnswer answer = core.backend().FileDialog(req);
  const std::string refused = answer && HasNoDosForm(*answer) ? *answer : std::string();
  if (!refused.empty()) answer.reset();
  std::string dos;
  if (answer) dos = plat::DosPath(*answer);
  AppendRecord(std::string("{\"kind\":\"") + (save ? "save" : "open") + "\",\"title\":" + JsonString(req.title) +
               ",\"filter\":" + JsonString(req.filterText) + ",\"flags\":" + std::to_string(req.flags) +
               ",\"file\":" + JsonString(req.initialFile) + ",\"answer\":" + (answer ? JsonString(dos) : "null") + "}");
  if (!refused.empty()) {
    const std::string text = refused +
                             "\r\nThe file name is not valid: it holds a backslash, which Windows programs read as a "
                             "folder separator.\r\nRename the file to use it.";
    MessageBoxA(ofn->hwndOwner, text.c_str(), req.title.c_str(), MB_OK | MB_ICONEXCLAMATION);
  }
  if (!answer) {
    core.lastDialogError = 0;
    return FALSE;
  }
  if (dos.size() + 1 > ofn->nMaxFile) {
    // The caller learns the size it needs from the first two bytes, as the dialog tells it.
    core.lastDialogError = FNERR_BUFFERTOOSMALL;
    const size_t needed = std::min<size_t>(dos.size() + 1, 0xFFFF);
    if (ofn->nMaxFile >= 2) {
      ofn->lpstrFile[0] = static_cast<char>(needed & 0xFF);
      ofn->lpstrFile[1] = static_cast<char>((needed >> 8) & 0xFF);
    }
    return FALSE;
  }
  std::memcpy(ofn->lpstrFile, dos.c_str(), dos.size() + 1);
  const size_t slash = dos.find_last_of('\\');
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  ofn->nFileOffset = static_cast<WORD>(nameAt);
  const size_t dot = dos.find_last_of('.');
  if (dot == std::string::npos || dot < nameAt) {
    ofn->nFileExtension = static_cast<WORD>(dos.size());
  } else if (dot + 1 == dos.size()) {
    ofn->nFileExtension = 0;
  } else {
    ofn->nFileExtension = static_cast<WORD>(dot + 1);
  }
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
    const std::string name = dos.substr(nameAt);
    const size_t n = std::min<size_t>(name.size(), ofn->nMaxFileTitle - 1);
    std::memcpy(ofn->lpstrFileTitle, name.data(), n);
    ofn->lpstrFileTitle[n] = '\0';
  }
  core.lastDialogError = 0;
  return TRUE;
}

}  // namespace

}  // namespace plat::ui::detail

using plat::ui::detail::Core;

extern "C" {

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  plat::ui::detail::MessageBoxRequest req;
  req.owner = owner;
  req.text = text ? text : "";
  req.title = caption ? caption : "Error";
  req.style = type;
  const int answer = Core::Get().backend().MessageBox(req);
  plat::ui::detail::AppendRecord("{\"kind\":\"message\",\"title\":" + plat::ui::detail::JsonString(req.title) +
                                 ",\"text\":" + plat::ui::detail::JsonString(req.text) +
                                 ",\"style\":" + std::to_string(type) + ",\"answer\":" + std::to_string(answer) + "}");
  return answer;
}

BOOL WINAPI GetOpenFileNameA(LPOPENFILENAMEA ofn) { return plat::ui::detail::FileDialog(ofn, false); }
BOOL WINAPI GetSaveFileNameA(LPOPENFILENAMEA ofn) { return plat::ui::detail::FileDialog(ofn, true); }
DWORD WINAPI CommDlgExtendedError() { return Core::Get().lastDialogError; }

}  // extern "C"
