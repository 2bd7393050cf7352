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
#include "shell/shell.h"
#include "ui/ui.h"

namespace {

// The staging folders of the front-end's runs: "~mv", the owner's process id in hex, "-" and
// four hex digits, in A.
constexpr char kStagingPrefix[] = "~mv";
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
// A folder of this run's own in A, created exclusively: two runs never share one, whatever
// their movies are called. Only the files staged in it are ever deleted.
class Staging {
 public:
  explicit Staging(const std::string& a) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char name[32];
      std::snprintf(name, sizeof name, "%s%lx-%04x", kStagingPrefix, static_cast<unsigned long>(GetCurrentProcessId()),
                    static_cast<unsigned>(random() & 0xFFFF));
      std::string folder = a + "\\" + name;
      if (CreateDirectoryA(folder.c_str(), nullptr)) {
        folder_ = folder;
        return;
      }
      if (GetLastError() != static_cast<DWORD>(ERROR_ALREADY_EXISTS)) break;
    }
    throw std::runtime_error("cannot create a staging folder in \"" + a + "\"");
  }

  const std::string& Folder() const { return folder_; }
  std::string In(const std::string& name) const { return folder_ + "\\" + name; }

  // Removes a staged file, if it is there.
  void Remove(const std::string& name) const {
    if (FileExist(In(name))) Kill(In(name));
  }
  // Removes the folder once its files are gone.
  void Close() const {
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

std::string ConvertFailedText() {
  return "An error occured while converting the file. Sorry!\r\n\r\n" + ConversionHint();
}

std::string PlayFailedText() {
  return "An error occured while trying to play the file. Sorry!\r\n\r\n" + ConversionHint();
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

void RemoveEarlierStagings() {
  const std::string a = AppPath();
  const std::string pattern = a + "\\" + kStagingPrefix + "*";
  WIN32_FIND_DATAA found{};
  HANDLE search = FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<std::string> folders;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    unsigned long owner = 0;
    unsigned tag = 0;
    char end = 0;
    const std::string name = found.cFileName;
    if (std::sscanf(name.c_str() + sizeof kStagingPrefix - 1, "%lx-%4x%c", &owner, &tag, &end) != 2) continue;
    if (owner == GetCurrentProcessId() || IsRunning(static_cast<DWORD>(owner))) continue;
    folders.push_back(a + "\\" + name);
  } while (FindNextFileA(search, &found));
  FindClose(search);

  for (const auto& folder : folders) {
    Step([&] {
      WIN32_FIND_DATAA file{};
      HANDLE files = FindFirstFileA((folder + "\\*").c_str(), &file);
      if (files != INVALID_HANDLE_VALUE) {
        do {
          const std::string path = folder + "\\" + file.cFileName;
          if (file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
          // A play file a player still reads stays until a later start.
          if (!plat::FileInUse(path)) Step([&] { Kill(path); });
        } while (FindNextFileA(files, &file));
        FindClose(files);
      }
      RemoveDirectoryA(folder.c_str());
    });
  }
}
