// Path texts and files, for the window (the validity of the two paths), start-up (the
// converter's presence, the play mode's movie name) and the conversion (the staged names,
// the result test). None of them shows a message or keeps state.
//
// Texts are in the ANSI code page (UTF-8 here); a character is one UTF-8 sequence, and a
// byte that belongs to none counts as a character of its own.
#pragma once

#include <cstdint>
#include <string>

// The text after the last backslash of PathLocation: its file name. Only the backslash
// separates. A path ending in a backslash gives the empty text. Throws std::invalid_argument
// when PathLocation holds no backslash (the error the callers' steps swallow).
std::string GetPath(const std::string& PathLocation);

// The characters of sIn in reverse order. Never fails.
std::string StrReverse(const std::string& sIn);

// False when FileName holds a character Windows forbids in file names: * / < > ? | or a
// double quote anywhere, or a colon from the third character on (a drive's colon is fine).
// The backslash, blanks and everything else are allowed; the empty text gives true.
bool CheckPath(const std::string& FileName);

// True when the length of the file FileName can be read (a file of 0 bytes exists); false
// for a missing file, a folder, an empty or malformed name. Never fails.
bool FileExist(const std::string& FileName);

// The length of a file in bytes. Throws std::runtime_error when it cannot be read (no such
// file, or a folder).
int64_t FileLen(const std::string& FileName);

// True when the path names a plain file: not a folder, device, fifo or socket. It is looked
// at without being read, so a fifo never blocks. False when it names nothing.
bool IsPlainFile(const std::string& FileName);

// The text without the blanks (spaces) at both ends, as Trim does in the forms language.
std::string Trim(const std::string& text);
