// The shell: ShellExecuteA, which opens a document with the program associated with it, as
// a double click in the file manager would. The front-end opens converted movies and plays
// them through it; tools may use it to open any file. SHChangeNotify tells the desktop that
// the associations changed.
//
// The program is found in two places, in this order:
//   1. the registry: HKCR\<.ext>'s default value names a file type (a ProgID) whose
//      shell\<verb>\command holds a command template; without one there, the extension key's
//      own shell\<verb>\command is used. Programs (.exe, .com) run themselves.
//   2. the desktop's default application for the file's MIME type (the freedesktop rules,
//      through xdg-mime), for the verb "open" only.
// Either way the program is started as a direct child of the caller (CreateProcessA; never
// through a shell), so the caller can find it among its children and wait for it, and no
// text of a file name or parameter can ever become a command.
//
// Command templates: %1 (also %0, %L and %V) is the file's DOS path, %* the parameters, %2 to
// %9 the parameters one by one, %% a percent sign. A %1 written inside quotes ("%1") stays
// inside them; a quote in the path is escaped there so that the program reads the path back
// whole. An unquoted %1 gets the path as it is, as on Windows, where such a template splits a
// path that holds blanks. A template without any file placeholder gets the path appended, in
// quotes. REG_EXPAND_SZ templates have their %NAME% environment references expanded first.
// Desktop entries: the Exec line's quoting and escapes, and the field codes %f %F %u %U (the
// file's host path), %i, %c, %k and %%; the deprecated codes are dropped.
//
// Thread-safe; the calling thread blocks only while the MIME type and the desktop entry are
// looked up.
#pragma once

#include "wintypes.h"

// Results below 33 are failures, as on Windows; a success is 42.
inline constexpr int SE_ERR_FNF = 2;  // the file (or the associated program) is missing
inline constexpr int SE_ERR_PNF = 3;  // a folder of the path is missing
inline constexpr int SE_ERR_ACCESSDENIED = 5;
inline constexpr int SE_ERR_OOM = 8;               // out of memory or processes
inline constexpr int SE_ERR_BAD_FORMAT = 11;       // the associated program is not a program
inline constexpr int SE_ERR_ASSOCINCOMPLETE = 27;  // a desktop entry without an Exec line
inline constexpr int SE_ERR_NOASSOC = 31;          // no program is associated with the file
inline constexpr int SHELL_EXECUTE_SUCCESS = 42;
// GetLastError after SE_ERR_NOASSOC.
inline constexpr LONG ERROR_NO_ASSOCIATION = 1155;

inline constexpr LONG SHCNE_ASSOCCHANGED = 0x08000000;
inline constexpr UINT SHCNF_IDLIST = 0x0000;

extern "C" {

// hwnd: the owner window of any message (none are shown here). lpOperation: the verb, "open"
// when null or empty; compared without case. lpFile: a DOS, host or relative path (relative
// to lpDirectory when given). lpParameters: for %* and %2..%9. lpDirectory: the program's
// current folder (the caller's when null). nShowCmd: the show state passed to the program
// (SW_HIDE also detaches it from the terminal). The result is a number cast to HINSTANCE:
// above 32 on success, otherwise one of the SE_ERR_ codes (0 when out of resources).
// GetLastError gives the matching Win32 code on failure.
HINSTANCE WINAPI ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory,
                               INT nShowCmd);

// wEventId SHCNE_ASSOCCHANGED (the only event served; uFlags must be SHCNF_IDLIST and both
// items null): the associations below HKEY_CLASSES_ROOT changed. The desktop's view of them
// is refreshed: the application's desktop tool (movrin-open beside the platform library)
// runs with --refresh, its output discarded; the call waits for it two seconds at most (a
// longer refresh finishes on its own and is ended after a minute), so a start is never held.
// Other events, and a missing tool, do nothing. Never fails the caller.
void WINAPI SHChangeNotify(LONG wEventId, UINT uFlags, LPCVOID dwItem1, LPCVOID dwItem2);

}  // extern "C"
