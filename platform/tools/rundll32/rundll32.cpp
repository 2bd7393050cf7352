// rundll32: runs an entry point of a library, as Windows' RUNDLL32 host does:
//   rundll32 <library>,<entry> <argument text>
// The command line comes from GetCommandLineA; after the program's own name, the first
// blank-separated word holds "library,entry" (the library may be quoted), and everything
// after it and the blanks that follow is the argument text, passed on as one text. A bare
// library name is looked for in the system directory only, the folder RUNDLL32 itself lives
// in on Windows, so a library missing from there is missing. The entry is called as
//   void CALLBACK Entry(HWND, HINSTANCE hinstDll, LPSTR argumentText, int nCmdShow)
// and the program exits 0. An unknown library or entry gets a message box naming it and
// exit status 1.
#include <string>
#include <string_view>

#include "ui/ui.h"
#include "windows.h"

namespace {

constexpr char kTitle[] = "RunDLL";

using EntryPoint = void(CALLBACK*)(HWND, HINSTANCE, LPSTR, int);

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void SkipBlanks(std::string_view& s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
}

// Moves past one word, quoted or not, and returns it without its quotes.
std::string TakeWord(std::string_view& s, char stop) {
  std::string word;
  if (!s.empty() && s.front() == '"') {
    size_t close = s.find('"', 1);
    word = std::string(s.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    s.remove_prefix(close == std::string_view::npos ? s.size() : close + 1);
    return word;
  }
  size_t end = 0;
  while (end < s.size() && !IsBlank(s[end]) && s[end] != stop) ++end;
  word = std::string(s.substr(0, end));
  s.remove_prefix(end);
  return word;
}

int Fail(const std::string& text) {
  MessageBoxA(nullptr, text.c_str(), kTitle, MB_OK | MB_ICONERROR);
  return 1;
}

// Where a library named on the command line is loaded from.
std::string LibraryPath(const std::string& name) {
  std::string file = name;
  size_t slash = file.find_last_of("\\/");
  if (file.find('.', slash == std::string::npos ? 0 : slash) == std::string::npos) file += ".dll";
  if (slash != std::string::npos || file.find(':') != std::string::npos) return file;
  char system[MAX_PATH];
  UINT n = GetSystemDirectoryA(system, sizeof system);
  if (n == 0 || n >= sizeof system) return file;
  return std::string(system) + "\\" + file;
}

}  // namespace

int main() {
  std::string_view rest = GetCommandLineA();
  SkipBlanks(rest);
  TakeWord(rest, '\0');  // the program itself
  SkipBlanks(rest);
  std::string library = TakeWord(rest, ',');
  if (library.empty() || rest.empty() || rest.front() != ',')
    return Fail("RUNDLL32 needs a library and an entry point: rundll32 library,entry [arguments]");
  rest.remove_prefix(1);
  std::string entry = TakeWord(rest, '\0');
  SkipBlanks(rest);
  std::string arguments(rest);
  if (entry.empty()) return Fail("Error in " + library + "\nMissing entry: (none given)");

  HMODULE module = LoadLibraryA(LibraryPath(library).c_str());
  if (!module) return Fail("Error in " + library + "\nThe specified module could not be found.");
  auto call = reinterpret_cast<EntryPoint>(GetProcAddress(module, entry.c_str()));
  if (!call) {
    FreeLibrary(module);
    return Fail("Error in " + library + "\nMissing entry: " + entry);
  }
  call(nullptr, module, arguments.data(), SW_SHOWNORMAL);
  FreeLibrary(module);
  return 0;
}
