// The INF engine: installs one install section of an INF file into the prefix. Called by the
// INF installation entry points (advpack.dll's LaunchINFSection, setupapi.dll's and
// setupx.dll's InstallHinfSection), which RUNDLL32 loads.
//
// The engine reads the whole file and checks everything before it writes anything: the
// [Version] signature, that the install section and every section it names exist, that every
// %key% is known, that every flag and number reads, that every file to copy lies in the
// source folder. Only then does it delete, rename and copy files (in that order) and then
// delete and add registry entries (in that order). So a malformed file changes nothing; a
// write the machine refuses (a read-only registry root, a full disk) stops the installation
// at that line, is reported, and leaves what was done before it. Installing the same section
// twice leaves the same state as installing it once.
//
// Install section directives: CopyFiles (sections, or "@file" for one file), DelFiles,
// RenFiles, AddReg, DelReg. Sources come from the INF file's own folder (with the path of
// its disk in [SourceDisksNames] and the file's subfolder in [SourceDisksFiles] when it is
// listed there); destinations from [DestinationDirs] (a directory identifier and an optional
// subfolder; DefaultDestDir for sections it does not name; the system directory when there
// is no DefaultDestDir). Registry roots HKCR, HKCU and HKLM.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace inf {

// The title of the message the entry points show when an installation fails.
inline constexpr char kErrorTitle[] = "Installation Error";

// The largest INF file read: far past any real one, small enough to read whole.
inline constexpr size_t kMaxInfBytes = size_t{16} << 20;

// Installs `section` of the INF file `infPath` (a DOS, relative or host path). Returns
// nothing when it is installed, else the text to show the user: the file, the line when
// there is one, and what is wrong ("Z:\pkg\vok.inf, line 12: the section [Vok.Reg] named
// by AddReg does not exist"). Only a regular file of at most kMaxInfBytes is read: a fifo or a
// device is refused at once as a file that cannot be opened.
std::optional<std::string> InstallInfSection(const std::string& infPath, const std::string& section);

}  // namespace inf
