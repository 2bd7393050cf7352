// A path as a Linux user types or pastes it into the wizard's boxes: an absolute host path
// ("/home/me/clips/mov002.zmv"), a path below the home folder ("~/clips/mov002.zmv") or a
// file URI as a file manager copies it ("file:///home/me/clips/mov002.zmv", percent-escapes
// decoded). The window turns each into the DOS path of the same file before its validity
// rules and the conversion see it, so it is taken exactly as "Z:\home\me\clips\mov002.zmv".
#pragma once

#include <string>

// The DOS form of a typed host path, ~/ path or file URI; blanks after it are kept as typed
// (the rules of the boxes read them), a trailing "/" becomes a trailing backslash. Any other
// text comes back as it is: a DOS path, a relative path, a text with a blank before it, a
// URI of another host or with a malformed or NUL escape, a ~/ path without a home folder.
// A host path whose names hold a backslash has no DOS form: Windows programs read the
// backslash as a folder separator, so "DCIM\MOV001.ZMV" beside a folder DCIM would be taken as
// DCIM/MOV001.ZMV, another movie. Such a text comes back as WithoutDosForm makes it.
std::string TypedPathInDosForm(const std::string& text);

// Whether a host path ("/..." on Linux) holds a backslash in one of its names, and so has no
// DOS form. Always false on Windows, where a backslash is a separator in any path.
bool HasNoDosForm(const std::string& hostPath);

// The stand-in for a text that names a host file with no DOS form: the text behind "\\?\",
// which names no file to any of the platform's file calls (no drive, no host path), and
// which the rules refuse as a path without a drive. So it is never taken as another file.
std::string WithoutDosForm(const std::string& text);
