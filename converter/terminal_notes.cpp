// See terminal_notes.h.
#include "terminal_notes.h"

#include <cstdint>
#include <cstdio>

#include "kernel/kernel.h"
#include "zmv_layout.h"

namespace {

bool IsFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The folder a path names its file in ("." for a bare name, "D:\" for a file at a root).
std::string FolderOf(const std::string& path) {
  const size_t at = path.find_last_of("\\/");
  if (at == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) + "." : ".";
  if (at == 0 || (at == 2 && path[1] == ':')) return path.substr(0, at + 1);
  return path.substr(0, at);
}

// A path as a person finds the file again: a host path stays as given, anything else becomes
// the full path.
std::string FullPath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char full[MAX_PATH * 4];
  const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  return n > 0 && n < sizeof full ? std::string(full, n) : path;
}

// Whether the path names a plain file: looked at without being opened for reading, so a fifo
// never blocks.
bool IsPlainFile(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool disk = GetFileType(h) == FILE_TYPE_DISK;
  CloseHandle(h);
  return disk && !IsFolder(GetFileAttributesA(path.c_str()));
}

}  // namespace

void NoteOnTerminal(const std::string& note) {
  DWORD mode = 0;
  if (note.empty() || !GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode)) return;
  std::fputs(note.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

std::string OutputProblem(const std::string& output) {
  const std::string full = FullPath(output);
  if (IsFolder(GetFileAttributesA(output.c_str())))
    return "The output " + full + " is a folder: give the name of a file inside it";
  const std::string folder = FullPath(FolderOf(output));
  if (!IsFolder(GetFileAttributesA(FolderOf(output).c_str()))) return "The output folder " + folder + " does not exist";
  if (GetFileAttributesA(output.c_str()) != INVALID_FILE_ATTRIBUTES && !IsPlainFile(output))
    return "The output " + full + " is not a file (a device, a pipe or a socket)";
  if (GetFileAttributesA(output.c_str()) != INVALID_FILE_ATTRIBUTES)
    return "The output file " + full + " cannot be written over";
  return "The output folder " + folder + " is not writable";
}

std::string MovieProblem(const std::string& input) {
  const std::string full = FullPath(input);
  const DWORD attributes = GetFileAttributesA(input.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return "The movie " + full + " does not exist";
  if (!IsPlainFile(input)) return "The movie " + full + " is not a file";
  return "The movie " + full + " is not a ZMV movie (no complete trailer, or no frame duration)";
}

std::string WrittenNote(const std::string& input, const std::string& output) {
  std::string note = "The AVI file is " + FullPath(output);
  ZmvMovieFacts movie;
  LONG frameMs = 0;
  char length[128] = "";
  if (ReadZmvMovieFacts(input, &movie) && ZmvFrameMilliseconds(movie.trailer, &frameMs))
    std::snprintf(length, sizeof length, ": %lld frames, %.1f s", static_cast<long long>(movie.frames),
                  static_cast<double>(movie.frames) * frameMs / 1000.0);
  note += length;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExA(output.c_str(), GetFileExInfoStandard, &data)) {
    const uint64_t bytes = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    char size[64];
    std::snprintf(size, sizeof size, "%s%llu bytes", length[0] ? ", " : ": ", static_cast<unsigned long long>(bytes));
    note += size;
  }
  return note;
}
