// Convert and ConvertPlay: fixed sequences of steps under the error rule (app.h).
//
// Names, with A the application directory and S the run's staging folder in A:
//   N  the source name: GetPath of Source without its first three characters, trimmed (for a
//      path at a drive's root, "E:\MOV001.ZMV", where no backslash is left, the whole rest);
//   N1 the name the movie is staged under: the same, untrimmed (differs only for blanks at
//      an end of the path);
//   K  the staged companion: N1 by the companion rule of the converter;
//   M  the destination name: the same as N, of Destination. The converter writes S\M.
// Each is reduced to a plain file name (the text after a last "/", never "." or ".."), so
// every staged path lies in S.
#include "conversion.h"

#include <cstdio>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

#include "app.h"
#include "companion_path.h"
#include "file_identity.h"
#include "kernel/kernel.h"
#include "path_utils.h"
#include "process_utils.h"
#include "program_end.h"
#include "registry/registry.h"
#include "shell/shell.h"
#include "ui/ui.h"

namespace {

// The staging folders of the front-end's runs: "~mv", the owner's process id in hex, "-" and
// four hex digits, in A, or in the user's temporary folder when A cannot be written. Each
// holds the marker from its creation until its removal: a folder of that name without the
// marker is not one of ours (a user's own, or one planted) and is never emptied.
constexpr char kStagingPrefix[] = "~mv";
constexpr char kStagingFormat[] = "~mv%lx-%04x";
constexpr char kStagingMarker[] = "~mvstage";
// How long a play file must have been closed by every process before it is removed: a player
// that hands the file to an instance of itself that is already running ends before the
// instance opens it.
constexpr DWORD kHandOverMs = 3000;
constexpr DWORD kInUsePollMs = 50;

// A path between double quotes for the converter's command line. Windows file names never hold
// a quote; names here can, so a quote inside, and the backslashes before it or before the
// closing quote, are escaped as the command-line rules read them back. Any other path comes
// out as the quotes around its text, nothing else.
std::string InQuotes(const std::string& path) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : path) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

// --- the file statements of the forms language: each throws when the file system refuses ---
void FileCopy(const std::string& from, const std::string& to) {
  if (!CopyFileA(from.c_str(), to.c_str(), FALSE))
    throw std::runtime_error("cannot copy \"" + from + "\" to \"" + to + "\"");
}

void Kill(const std::string& path) {
  if (!DeleteFileA(path.c_str())) throw std::runtime_error("cannot delete \"" + path + "\"");
}

void Name(const std::string& from, const std::string& to) {
  if (!MoveFileA(from.c_str(), to.c_str()))
    throw std::runtime_error("cannot rename \"" + from + "\" to \"" + to + "\"");
}

void MkDir(const std::string& path) {
  if (!CreateDirectoryA(path.c_str(), nullptr)) throw std::runtime_error("cannot create \"" + path + "\"");
}

// --- texts ---
// The text from the fourth character on (empty when shorter).
std::string WithoutDrive(const std::string& path) { return path.size() > 3 ? path.substr(3) : std::string(); }

// The folder part of a path up to and including its last backslash; empty without one.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file name in the rest of a path after its first three characters: GetPath of the rest,
// or, for a path at a drive's root ("E:\MOV001.ZMV", whose rest holds no backslash), the whole
// rest. Without a drive prefix and a backslash it fails as GetPath does.
std::string NameAfterDrive(const std::string& path, const std::string& rest) {
  const bool atRoot = path.size() > 3 && path.compare(1, 2, ":\\") == 0 && rest.find('\\') == std::string::npos;
  return atRoot ? rest : GetPath(rest);
}

// A name as a plain file name: what follows its last "/" (a host separator). Throws when
// nothing is left that names a file: "", ".", ".." or only dots and blanks, which the file
// system reads as the folder itself.
std::string PlainName(const std::string& name) {
  size_t slash = name.rfind('/');
  std::string plain = slash == std::string::npos ? name : name.substr(slash + 1);
  if (plain.find_first_not_of(". ") == std::string::npos) throw std::invalid_argument("\"" + name + "\" names no file");
  return plain;
}

// The companion's name of a staged movie. The converter cuts the last three characters of
// the whole staged path; for a name of fewer characters that cut reaches into the folder
// and the companion would lie outside it, so such a name cannot be staged.
std::string CompanionName(const std::string& name) {
  size_t characters = 0;
  for (char c : name)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
  if (characters < 3) throw std::invalid_argument("\"" + name + "\" is shorter than three characters");
  return CompanionAudioPath(name);
}

bool EndsWithNoCase(const std::string& text, const std::string& tail) {
  if (text.size() < tail.size()) return false;
  return lstrcmpiA(text.c_str() + text.size() - tail.size(), tail.c_str()) == 0;
}

// --- processes ---
bool IsRunning(DWORD processId) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId);
  if (!process) return false;
  DWORD status = 0;
  bool running = GetExitCodeProcess(process, &status) && status == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

// --- the staging folder ---
// The name of a staging folder: the owner's process id and the tag, in the one spelling
// kStagingFormat gives them.
std::string StagingName(unsigned long owner, unsigned tag) {
  char name[32];
  std::snprintf(name, sizeof name, kStagingFormat, owner, tag & 0xFFFFu);
  return name;
}

// Whether `name` is exactly a staging folder's name, and whose: the text must be the one
// StagingName gives (lowercase hex, no sign, blank or leading zero), letter for letter.
bool IsStagingName(const std::string& name, unsigned long* owner) {
  const size_t prefix = sizeof kStagingPrefix - 1;
  const size_t dash = name.find('-', prefix);
  if (name.compare(0, prefix, kStagingPrefix) != 0 || dash == std::string::npos || dash == prefix ||
      dash - prefix > 8 || name.size() != dash + 5)
    return false;
  const auto hex = [](const std::string& digits, unsigned long* value) {
    *value = 0;
    for (char c : digits) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
      *value = *value * 16 + static_cast<unsigned long>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return true;
  };
  unsigned long tag = 0;
  if (!hex(name.substr(prefix, dash - prefix), owner) || !hex(name.substr(dash + 1), &tag)) return false;
  return StagingName(*owner, static_cast<unsigned>(tag)) == name;
}

// The user's temporary folder without its trailing backslash; empty when there is none.
std::string TemporaryFolder() {
  char buffer[MAX_PATH + 1] = "";
  const DWORD length = GetTempPathA(sizeof buffer, buffer);
  if (length == 0 || length >= sizeof buffer) return {};
  std::string folder(buffer, length);
  while (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  return folder;
}

// The folders staging folders are made in, the application directory first.
std::vector<std::string> StagingPlaces(const std::string& a) {
  std::vector<std::string> places = {a};
  const std::string temporary = TemporaryFolder();
  if (!temporary.empty() && lstrcmpiA(temporary.c_str(), a.c_str()) != 0) places.push_back(temporary);
  return places;
}

// A new empty file, created exclusively (nothing of that name, a link included, is opened).
bool CreateNewFile(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

// A folder of this run's own, created exclusively with its marker: two runs never share one,
// whatever their movies are called. It lies in A; when A cannot be written (a system-wide
// installation, Program Files without elevation) in the user's temporary folder. Only the
// files staged in it are ever deleted.
class Staging {
 public:
  explicit Staging(const std::string& a) {
    std::random_device random;
    for (const std::string& place : StagingPlaces(a)) {
      for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string folder =
            place + "\\" + StagingName(GetCurrentProcessId(), static_cast<unsigned>(random() & 0xFFFF));
        if (CreateDirectoryA(folder.c_str(), nullptr)) {
          if (!CreateNewFile(folder + "\\" + kStagingMarker)) {
            RemoveDirectoryA(folder.c_str());
            throw std::runtime_error("cannot mark the staging folder \"" + folder + "\"");
          }
          folder_ = folder;
          return;
        }
        if (GetLastError() != static_cast<DWORD>(ERROR_ALREADY_EXISTS)) break;
      }
      // Only a place the user may not write sends the run to the next one.
      const DWORD error = GetLastError();
      if (error != static_cast<DWORD>(ERROR_ACCESS_DENIED) && error != static_cast<DWORD>(ERROR_WRITE_PROTECT)) break;
    }
    throw std::runtime_error("cannot create a staging folder in \"" + a + "\" or the temporary folder");
  }

  const std::string& Folder() const { return folder_; }
  std::string In(const std::string& name) const { return folder_ + "\\" + name; }

  // Removes a staged file, if it is there.
  void Remove(const std::string& name) const {
    if (FileExist(In(name))) Kill(In(name));
  }
  // Removes the folder once its files are gone, its marker last.
  void Close() const {
    Remove(kStagingMarker);
    if (!RemoveDirectoryA(folder_.c_str())) throw std::runtime_error("cannot remove \"" + folder_ + "\"");
  }
  // Removes whatever the run put in the folder (the staged files, the converter's output and
  // what a stopped converter left), then the folder. A file some process still has open (a
  // play file a player reads) stays, with the folder, for a later start to remove.
  void RemoveAll() const {
    WIN32_FIND_DATAA file{};
    HANDLE files = FindFirstFileA((folder_ + "\\*").c_str(), &file);
    if (files != INVALID_HANDLE_VALUE) {
      do {
        const std::string path = folder_ + "\\" + file.cFileName;
        if (!(file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !plat::FileInUse(path)) Step([&] { Kill(path); });
      } while (FindNextFileA(files, &file));
      FindClose(files);
    }
    RemoveDirectoryA(folder_.c_str());
  }

 private:
  std::string folder_;
};

// What both procedures share: the names, the refusals, and staging and running the converter.
class Conversion {
 public:
  Conversion(const std::string& source, const std::string& destination)
      : source_(source), destination_(destination), a_(AppPath()) {}

  std::string N() const { return PlainName(NameAfterDrive(source_, Trim(WithoutDrive(source_)))); }
  std::string N1() const { return PlainName(NameAfterDrive(source_, WithoutDrive(source_))); }
  std::string K() const { return CompanionName(N1()); }
  std::string M() const { return PlainName(NameAfterDrive(destination_, Trim(WithoutDrive(destination_)))); }
  const std::string& A() const { return a_; }

  // The movie cannot be staged: it is no plain file (a folder, device or fifo fails at once
  // instead of being copied for ever or waited on), or a staged name cannot be made.
  bool Unstageable() const {
    return Condition([&] {
      for (const std::string& name : {N(), N1(), K(), M()}) (void)name;
      return !IsPlainFile(source_);
    });
  }

  // Stages the movie and its companion in a folder of their own, runs the converter there and
  // gives the folder. The output name must be new in the folder: an output named like the
  // staged movie or its companion could not be told from them, so then the converter is not
  // run and no output is found.
  void StageAndRun(const Staging& s) {
    Step([&] { FileCopy(source_, s.In(N1())); });
    Step([&] {
      const std::string companion = CompanionAudioPath(source_);
      if (IsPlainFile(companion)) FileCopy(companion, s.In(K()));
    });
    Step([&] {
      if (FileExist(s.In(M()))) return;
      ExecCmd(InQuotes(a_ + "\\movrin.exe") + " " + InQuotes(s.In(N())) + " " + InQuotes(s.In(M())));
      ran_ = true;
    });
  }

  // Whether the converter ran on a new output name (only then is S\M its output).
  bool Ran() const { return ran_; }

  // Removes the staged movie and companion, and the companion the converter wrote for the
  // name it was given (another one when the movie's path ends in blanks).
  void RemoveStaged(const Staging& s) const {
    Step([&] { s.Remove(N1()); });
    Step([&] { s.Remove(K()); });
    Step([&] { s.Remove(CompanionName(N())); });
  }

 private:
  std::string source_, destination_, a_;
  bool ran_ = false;
};

// The result test: the file must exist with at least one byte, and this run must have made
// it (an older file of that name proves nothing). A failure to tell counts as a failure.
bool ResultFailed(const std::string& path, bool madeNow) {
  return Condition([&] { return !madeNow || FileLen(path) < 1; });
}

// A Destination that must not be written: the movie or its companion (by identity, however
// spelled), or a file of the application (an existing file in A other than an AVI file, such
// as the converter or the filter module).
bool ForbiddenDestination(const std::string& Source, const std::string& Destination, const std::string& a) {
  return Condition([&] {
    if (SameFile(Destination, Source) || SameFile(Destination, CompanionAudioPath(Source))) return true;
    const std::string folder = FolderOf(Destination);
    if (folder.empty()) return false;  // no name: the result test fails it
    return SameFile(folder, a + "\\") && FileExist(Destination) && !EndsWithNoCase(Destination, ".avi");
  });
}

// Waits until no process has held the file open for kHandOverMs, dispatching the window's
// messages meanwhile.
void WaitUntilUnused(const std::string& path) {
  DWORD unusedSince = GetTickCount();
  while (GetTickCount() - unusedSince < kHandOverMs && !EndRequested()) {
    if (plat::FileInUse(path)) unusedSince = GetTickCount();
    DoEvents();
    Sleep(kInUsePollMs);
  }
}

}  // namespace

std::string ConversionHint() {
  return "Make sure you specified an ZMV file and not an ZAU file. Also make sure that the ZMV file is not "
         "corrupted. Make sure that there is an accompanying ZAU file with the ZMV file. If the problem persists, "
         "please contact " +
         SupportEmail() + ".";
}

std::string RegistryLockedText() {
  const std::string file = plat::RegistryLockedOut();
  if (file.empty()) return {};
  return "Movrin could not save its settings: the registry " + file +
         " is locked by another program.\r\n\r\nClose that program and start Movrin GUI again.";
}

namespace {

// Why a conversion failed, as far as the front-end can tell: a registry it could not write
// (the filter's registration cannot have been saved either) rather than the movie.
std::string FailureCause() {
  const std::string locked = RegistryLockedText();
  return locked.empty() ? ConversionHint() : locked;
}

}  // namespace

std::string ConvertFailedText() {
  return "An error occured while converting the file. Sorry!\r\n\r\n" + FailureCause();
}

std::string PlayFailedText() {
  return "An error occured while trying to play the file. Sorry!\r\n\r\n" + FailureCause();
}

std::string ConvertedText() {
  return "The movie file has been converted successfully!\r\n\r\nDo you want to view it now?";
}

void Convert(const std::string& Source, const std::string& Destination, bool Silent, HWND hOwner) {
  Conversion c(Source, Destination);
  const auto failed = [&] { MessageBoxA(hOwner, ConvertFailedText().c_str(), "Sorry!", MB_OK | MB_ICONERROR); };
  if (c.Unstageable() || ForbiddenDestination(Source, Destination, c.A())) return failed();
  std::optional<Staging> s;
  Step([&] { s.emplace(c.A()); });
  if (!s) return failed();

  c.StageAndRun(*s);
  // The program is ending (the window was closed, or the system asked): the converter has
  // been stopped; nothing is copied or shown, and the run leaves nothing behind.
  if (EndRequested()) return s->RemoveAll();
  bool copied = false;
  if (c.Ran() && Condition([&] { return FileExist(s->In(c.M())); })) {
    Step([&] { MkDir(FolderOf(Destination)); });
    Step([&] {
      FileCopy(s->In(c.M()), Destination);
      copied = true;
    });
  }

  if (EndRequested()) return s->RemoveAll();
  // A failure leaves the staging folder as it is; the next start clears it.
  if (ResultFailed(Destination, copied)) return failed();

  Step([&] { s->Remove(c.M()); });
  c.RemoveStaged(*s);
  Step([&] { s->Close(); });

  if (!Silent && !EndRequested()) {
    Step([&] {
      if (MessageBoxA(hOwner, ConvertedText().c_str(), "Success!", MB_YESNO | MB_ICONQUESTION) == IDYES)
        ShellExecuteA(nullptr, "Open", Destination.c_str(), nullptr, nullptr, SW_SHOWMAXIMIZED);
    });
  }
}

void ConvertPlay(const std::string& Source, const std::string& Destination, bool, HWND hOwner) {
  Conversion c(Source, Destination);
  const auto failed = [&] { MessageBoxA(hOwner, PlayFailedText().c_str(), "Sorry!", MB_OK | MB_ICONERROR); };
  if (c.Unstageable()) return failed();
  std::optional<Staging> s;
  Step([&] { s.emplace(c.A()); });
  if (!s) return failed();

  c.StageAndRun(*s);
  if (EndRequested()) return s->RemoveAll();
  // The play file: the converter's output renamed, in the staging folder, so two plays of
  // one movie never share it.
  std::string temporary;
  bool renamed = false;
  Step([&] {
    if (!c.Ran()) return;
    temporary = s->In(c.M()) + ".zmv.avi";
    Name(s->In(c.M()), temporary);
    renamed = true;
  });

  if (ResultFailed(temporary, renamed)) return failed();

  c.RemoveStaged(*s);
  Step([&] { ShellExecAndWait(temporary, true, nullptr); });
  // Ending while the player runs: the play file stays while the player reads it.
  if (EndRequested()) return s->RemoveAll();
  // The player's program has ended, but it may have handed the file to an instance of itself
  // that reads it still, or is about to.
  Step([&] { WaitUntilUnused(temporary); });
  Step([&] { Kill(temporary); });
  Step([&] { s->Close(); });
}

namespace {

// A staging folder an ended run left in `place`: a real folder (not a link) named exactly as
// a staging folder, of an owner process that has ended, belonging to the user and holding
// the marker. Anything else of a similar name is not the front-end's to empty.
bool IsLeftStaging(const std::string& place, const WIN32_FIND_DATAA& found) {
  unsigned long owner = 0;
  const std::string name = found.cFileName;
  if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !IsStagingName(name, &owner))
    return false;
  // Process ids are used again (Wine gives the first programs of every session the same
  // ones), and at start-up this process has staged nothing: a folder named with its own id
  // was left by an earlier process that had it.
  const DWORD id = static_cast<DWORD>(owner);
  if (id != GetCurrentProcessId() && IsRunning(id)) return false;
  const std::string folder = place + "\\" + name;
  const std::string marker = folder + "\\" + kStagingMarker;
  const DWORD markerAttributes = GetFileAttributesA(marker.c_str());
  return plat::OwnedByUser(folder) && markerAttributes != INVALID_FILE_ATTRIBUTES &&
         !(markerAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) && plat::OwnedByUser(marker);
}

// Empties a left staging folder of the files it can name (a name holding a separator would
// reach outside it) that no process has open, then removes its marker and the folder once
// nothing else is left.
void EmptyLeftStaging(const std::string& folder) {
  bool left = false;
  WIN32_FIND_DATAA file{};
  HANDLE files = FindFirstFileA((folder + "\\*").c_str(), &file);
  if (files != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = file.cFileName;
      if (name == "." || name == ".." || name == kStagingMarker) continue;
      const std::string path = folder + "\\" + name;
      // A play file a player still reads stays until a later start.
      if (name.find_first_of("\\/") != std::string::npos || (file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
          plat::FileInUse(path) || !DeleteFileA(path.c_str()))
        left = true;
    } while (FindNextFileA(files, &file));
    FindClose(files);
  }
  if (left) return;
  Kill(folder + "\\" + kStagingMarker);
  RemoveDirectoryA(folder.c_str());
}

}  // namespace

void RemoveEarlierStagings() {
  for (const std::string& place : StagingPlaces(AppPath())) {
    std::vector<std::string> folders;
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA((place + "\\" + kStagingPrefix + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) continue;
    do {
      if (IsLeftStaging(place, found)) folders.push_back(place + "\\" + found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    for (const auto& folder : folders) Step([&] { EmptyLeftStaging(folder); });
  }
}
