// Whether two paths name one file: the one rule every program of the system uses before it
// writes, renames or deletes (the converter refusing an output that is its movie, the
// front-end's staging and clean-up, the movie reader's export). Files are compared by their
// identity (volume serial and file index), never by spelling, so letter case, "..", a hard
// link, a symbolic link and the DOS or host form of a path all name the file they reach.
#pragma once

#include <string>

#include "wintypes.h"

struct FileIdentity {
  DWORD volume = 0, indexHigh = 0, indexLow = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file or folder at `path`; false when nothing is there. It is only
// looked up: nothing is opened for reading, so a fifo never blocks.
bool IdentityOf(const std::string& path, FileIdentity* id);

// Whether `a` and `b` name one file. When both exist: whether they are the same file or
// folder. When neither exists: whether creating them would make one file (the same folder, by
// identity, and the same last name but for letter case and the trailing dots and blanks the
// file system drops). A path that exists and one that does not are different files.
bool SameFile(const std::string& a, const std::string& b);
