// Convert and ConvertPlay: fixed sequences of steps under the error rule (app.h). Each step
// works out the names it needs itself, so a name that cannot be derived fails only the
// steps that use it.
//
// Names, with A the application directory:
//   N  the source name: GetPath of Source without its first three characters, trimmed;
//   N1 the name the movie is staged under: the same, untrimmed (differs only for blanks at
//      an end of the path);
//   K  the staged companion: N1 without its last three characters, then "zau";
//   M  the destination name: GetPath of Destination without its first three characters,
//      trimmed. The converter writes A\M.
#include "conversion.h"

#include <sys/stat.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "app.h"
#include "kernel/kernel.h"
#include "path_utils.h"
#include "process_utils.h"
#include "shell/shell.h"
#include "ui/ui.h"

namespace {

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

// Characters, not bytes: a character written in several UTF-8 bytes is dropped whole, as the
// converter drops it when it looks for the staged companion.
std::string WithoutLastThree(const std::string& text) {
  size_t keep = text.size();
  for (int dropped = 0; dropped < 3; ++dropped) {
    if (keep == 0) throw std::invalid_argument("\"" + text + "\" is shorter than three characters");
    --keep;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  }
  return text.substr(0, keep);
}

// The companion audio file of a movie path: its last three characters replaced by "zau".
std::string Companion(const std::string& path) { return WithoutLastThree(path) + "zau"; }

// The folder part of a path up to and including its last backslash; empty without one.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// --- file identity ---
struct FileId {
  dev_t device;
  ino_t inode;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> IdentityOf(const std::string& path) {
  std::string host = plat::HostPath(path);
  struct stat st;
  if (host.empty() || ::stat(host.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// The user's files of one conversion, which it never deletes or writes over, whatever name
// reaches them. Identities are read at each check, since files come and go between steps.
class UsersFiles {
 public:
  explicit UsersFiles(std::vector<std::string> paths) : paths_(std::move(paths)) {}

  bool Holds(const std::string& path) const {
    std::optional<FileId> id = IdentityOf(path);
    if (!id) return false;
    for (const auto& p : paths_)
      if (IdentityOf(p) == id) return true;
    return false;
  }

 private:
  std::vector<std::string> paths_;
};

// Source, its companion (when it has one) and, for Convert, Destination.
UsersFiles UsersFilesOf(const std::string& Source, const std::string* Destination) {
  std::vector<std::string> paths = {Source};
  Step([&] { paths.push_back(Companion(Source)); });
  if (Destination) paths.push_back(*Destination);
  return UsersFiles(std::move(paths));
}

// Deletes a staged or temporary file unless it is one of the user's files.
void Remove(const std::string& path, const UsersFiles& users) {
  if (users.Holds(path)) return;
  Kill(path);
}

// Removes a file an earlier conversion left behind, if there is one.
void RemoveLeftover(const std::string& path, const UsersFiles& users) {
  if (FileExist(path)) Remove(path, users);
}

// Copies a file into A. A file that is already in place (the same file) stays as it is, and
// the user's files are never written over.
void Stage(const std::string& from, const std::string& to, const UsersFiles& users) {
  if (users.Holds(to)) return;
  FileCopy(from, to);
}

// What both procedures share: the names, and steps 1 to 3 of Convert.
class Conversion {
 public:
  Conversion(const std::string& source, const std::string& destination)
      : source_(source), destination_(destination), a_(AppPath()) {}

  std::string N() const { return GetPath(Trim(WithoutDrive(source_))); }
  std::string N1() const { return GetPath(WithoutDrive(source_)); }
  std::string K() const { return WithoutLastThree(GetPath(WithoutDrive(source_))) + "zau"; }
  std::string M() const { return GetPath(Trim(WithoutDrive(destination_))); }
  std::string InA(const std::string& name) const { return a_ + "\\" + name; }

  // A staged movie, companion or output left by an earlier failed run would otherwise stand
  // in for a copy or an output that this run fails to make.
  void RemoveLeftovers(const UsersFiles& users, bool output) const {
    Step([&] { RemoveLeftover(InA(N1()), users); });
    Step([&] { RemoveLeftover(InA(K()), users); });
    if (output) Step([&] { RemoveLeftover(InA(M()), users); });
  }

  void StageAndRun(const UsersFiles& users) const {
    Step([&] { Stage(source_, InA(N1()), users); });
    Step([&] { Stage(Companion(source_), InA(K()), users); });
    Step([&] { ExecCmd(InA("movrin.exe") + " " + InQuotes(InA(N())) + " " + InQuotes(InA(M()))); });
  }

 private:
  std::string source_, destination_, a_;
};

// The result test: the file must exist with at least one byte, and this run must have made
// it (an older file of that name proves nothing). A failure to tell counts as a failure.
bool ResultFailed(const std::string& path, bool madeNow) {
  return Condition([&] { return !madeNow || FileLen(path) < 1; });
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
  const UsersFiles users = UsersFilesOf(Source, &Destination);
  c.RemoveLeftovers(users, true);
  c.StageAndRun(users);  // steps 1 to 3

  bool copied = false;
  if (Condition([&] { return FileExist(c.InA(c.M())); })) {
    Step([&] { MkDir(FolderOf(Destination)); });
    Step([&] {
      std::string output = c.InA(c.M());
      if (IdentityOf(output) && IdentityOf(output) == IdentityOf(Destination)) {
        copied = true;  // the converter wrote Destination itself
        return;
      }
      if (UsersFilesOf(Source, nullptr).Holds(Destination)) return;  // never over the movie
      FileCopy(output, Destination);
      copied = true;
    });
  }

  if (ResultFailed(Destination, copied)) {
    MessageBoxA(hOwner, ConvertFailedText().c_str(), "Sorry!", MB_OK | MB_ICONERROR);
    return;
  }

  Step([&] { Remove(c.InA(c.M()), users); });
  Step([&] { Remove(c.InA(c.N()), users); });
  Step([&] { Remove(c.InA(c.K()), users); });

  if (!Silent) {
    Step([&] {
      if (MessageBoxA(hOwner, ConvertedText().c_str(), "Success!", MB_YESNO | MB_ICONQUESTION) == IDYES)
        ShellExecuteA(nullptr, "Open", Destination.c_str(), nullptr, nullptr, SW_SHOWMAXIMIZED);
    });
  }
}

void ConvertPlay(const std::string& Source, const std::string& Destination, bool, HWND hOwner) {
  Conversion c(Source, Destination);
  const UsersFiles users = UsersFilesOf(Source, nullptr);
  const std::string temporary = Destination + ".zmv.avi";

  Step([&] { Remove(Destination, users); });
  // A temporary file left by a run that ended before deleting it would block the rename.
  Step([&] { RemoveLeftover(temporary, users); });
  c.RemoveLeftovers(users, false);
  c.StageAndRun(users);  // steps 2 to 4

  bool renamed = false;
  Step([&] {
    Name(Destination, temporary);
    renamed = true;
  });

  if (ResultFailed(temporary, renamed)) {
    MessageBoxA(hOwner, PlayFailedText().c_str(), "Sorry!", MB_OK | MB_ICONERROR);
    return;
  }

  Step([&] { Remove(c.InA(c.N()), users); });
  Step([&] { Remove(c.InA(c.K()), users); });
  Step([&] { ShellExecAndWait(temporary, true, nullptr); });
  Step([&] { Remove(temporary, users); });
}
