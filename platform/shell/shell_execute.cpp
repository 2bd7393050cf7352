// ShellExecuteA: finds the file, the program associated with it (registry, then desktop) and
// starts that program as a direct child of the caller.
#include <sys/stat.h>

#include <cctype>
#include <new>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/process.h"
#include "shell/shell.h"
#include "shell_internal.h"

namespace {

HINSTANCE Result(int code, DWORD error) {
  SetLastError(error);
  return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(code));
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool IsRelative(const std::string& path) {
  bool drive = path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
  return !drive && path[0] != '\\' && path[0] != '/';
}

bool Exists(const std::string& host) {
  struct stat st;
  return !host.empty() && ::stat(host.c_str(), &st) == 0;
}

// The extension of a path's last component, dot included; empty when it has none.
std::string Extension(const std::string& dosPath) {
  size_t name = dosPath.find_last_of("\\/");
  name = name == std::string::npos ? 0 : name + 1;
  size_t dot = dosPath.rfind('.');
  return dot == std::string::npos || dot < name ? std::string() : dosPath.substr(dot);
}

// The SE_ERR_ code of a program that could not be started.
int StartError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY: return SE_ERR_PNF;
    case ERROR_ACCESS_DENIED: return SE_ERR_ACCESSDENIED;
    case ERROR_BAD_EXE_FORMAT: return SE_ERR_BAD_FORMAT;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return SE_ERR_OOM;
    default: return 0;
  }
}

// A command line that splits back into exactly these arguments; the first is the program,
// which the command-line rules read between quotes without escapes.
std::string JoinArguments(const std::vector<std::string>& argv) {
  std::string text = argv[0].find_first_of(" \t") != std::string::npos ? "\"" + argv[0] + "\"" : argv[0];
  for (size_t i = 1; i < argv.size(); ++i) text += " " + plat::QuoteArgument(argv[i]);
  return text;
}

}  // namespace

extern "C" HINSTANCE WINAPI ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                                          LPCSTR lpDirectory, INT nShowCmd) {
  using namespace plat::shell;
  if (!lpFile || !*lpFile) return Result(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
  try {
    std::string verb = lpOperation && *lpOperation ? lpOperation : "open";
    std::string folder = lpDirectory ? lpDirectory : "";
    std::string file = lpFile;
    if (IsRelative(file) && !folder.empty())
      file = folder + (folder.back() == '\\' || folder.back() == '/' ? "" : "\\") + file;
    std::string host = plat::HostPath(file);
    if (!Exists(host)) {
      size_t sep = host.find_last_of('/');
      bool folderThere = sep != std::string::npos && Exists(sep == 0 ? "/" : host.substr(0, sep));
      return folderThere ? Result(SE_ERR_FNF, ERROR_FILE_NOT_FOUND) : Result(SE_ERR_PNF, ERROR_PATH_NOT_FOUND);
    }
    std::string dos = plat::DosPath(file);
    std::string parameters = lpParameters ? lpParameters : "";
    std::string extension = Extension(dos);
    bool open = EqualsNoCase(verb, "open");

    std::string program, commandLine;
    Template command;
    if (RegistryCommand(extension, verb, command)) {
      commandLine = ExpandCommandTemplate(command, dos, parameters);
    } else if (open && (EqualsNoCase(extension, ".exe") || EqualsNoCase(extension, ".com"))) {
      commandLine = ExpandCommandTemplate({"\"%1\" %*", false}, dos, parameters);
    } else if (open) {
      std::vector<std::string> argv;
      if (int error = DesktopCommand(host, argv))
        return Result(error, error == SE_ERR_NOASSOC ? ERROR_NO_ASSOCIATION : ERROR_FILE_NOT_FOUND);
      program = FindOnPath(argv[0]);
      if (program.empty()) return Result(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
      commandLine = JoinArguments(argv);
    } else {
      return Result(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
    }

    STARTUPINFOA si{};
    si.cb = 68;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = static_cast<WORD>(nShowCmd);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(program.empty() ? nullptr : program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        NORMAL_PRIORITY_CLASS, nullptr, folder.empty() ? nullptr : folder.c_str(), &si, &pi)) {
      DWORD error = GetLastError();
      return Result(StartError(error), error);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return Result(SHELL_EXECUTE_SUCCESS, ERROR_SUCCESS);
  } catch (const std::bad_alloc&) {
    return Result(SE_ERR_OOM, ERROR_NOT_ENOUGH_MEMORY);
  }
}
