// A program that the front-end's tests start in three roles, each recording what it saw in
// the file named by FE_LOG, one "key value" line each (newlines and backslashes in a value
// written as \n and \\):
//
//   movrin.exe <input> <output>   (started under that name) the converter's stand-in:
//       records its command line, its arguments and which of its input, the input's
//       companion and its output exist, then acts as FE_CONVERTER says: "real" runs the
//       converter at FE_REAL_CONVERTER in its place, "copy" (the default) copies the input
//       to the output, "empty" writes an output of 0 bytes, "fail" exits with 1 at once.
//   play <file>                    a player: records its start, the file, its length and
//       the fingerprint of its bytes, stays until the file FE_RELEASE exists (when set),
//       records the file's length again and its end.
//   handoff <file>                 a single-instance player's launcher: records the file,
//       hands its path to the running instance (writes its own process id and the path to
//       the file FE_HANDOFF) and ends.
//   instance <request>             that running instance: waits for the request file, then
//       for the launcher that wrote it to have ended (two minutes at most each), opens the
//       file it names, reads it slowly and records how many bytes it read and their
//       fingerprint.
//   child <status> [args...]       a plain child: records its process group, session, its
//       terminal's foreground group and standard input, and exits with <status>.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log_escape.h"
#include "testsupport.h"
#include "windows.h"

namespace {

void Log(const std::string& key, const std::string& value) {
  const char* path = std::getenv("FE_LOG");
  if (!path) return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  std::string line = key + " " + testing_support::EscapeLine(value) + "\n";
  ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}

// The length of a file given in any path form, or -1.
// The bytes of a file in any path form, read in pieces with a pause between them; false
// when it cannot be opened.
bool ReadSlowly(const std::string& path, std::string& bytes, int pauseMs) {
  FILE* f = dos_fopen(path.c_str(), "rb");
  if (!f) return false;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
    bytes.append(buffer, n);
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  std::fclose(f);
  return true;
}

long long Length(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return static_cast<long long>((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

std::string Environment(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

// The converter's companion rule: the path without its last three characters (a character
// of several UTF-8 bytes dropped whole), then "zau".
std::string Companion(const std::string& path) {
  size_t keep = path.size();
  for (int dropped = 0; dropped < 3 && keep > 0; ++dropped) {
    --keep;
    while (keep > 0 && (static_cast<unsigned char>(path[keep]) & 0xC0) == 0x80) --keep;
  }
  return path.substr(0, keep) + "zau";
}

int Converter(int argc, char** argv) {
  Log("converter", std::to_string(::getpid()));
  Log("cmdline", GetCommandLineA());
  for (int i = 1; i < argc; ++i) Log("arg", argv[i]);
  if (argc < 3) return 1;
  std::string input = argv[1], output = argv[2];
  Log("input", std::to_string(Length(input)));
  Log("companion", std::to_string(input.size() >= 3 ? Length(Companion(input)) : -1));
  Log("output-before", std::to_string(Length(output)));
  std::string mode = Environment("FE_CONVERTER", "copy");
  if (mode == "real") {
    std::string real = Environment("FE_REAL_CONVERTER");
    char* args[] = {real.data(), argv[1], argv[2], nullptr};
    ::execv(real.c_str(), args);
    Log("exec-failed", real + ": " + std::strerror(errno));
    return 1;
  }
  if (mode == "copy") return CopyFileA(input.c_str(), output.c_str(), FALSE) ? 0 : 1;
  if (mode == "empty") {
    FILE* f = dos_fopen(output.c_str(), "wb");
    if (!f) return 1;
    std::fclose(f);
    return 0;
  }
  return 1;
}

int Player(const std::string& file) {
  Log("player-start", std::to_string(::getpid()) + " " + std::to_string(::getppid()));
  Log("file", file);
  Log("size", std::to_string(Length(file)));
  std::string bytes;
  Log("sum", ReadSlowly(file, bytes, 0) ? testing_support::Fingerprint(bytes) : "-");
  std::string release = Environment("FE_RELEASE");
  if (!release.empty()) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    struct stat st;
    while (::stat(release.c_str(), &st) != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Log("size-at-end", std::to_string(Length(file)));
  Log("player-end", std::to_string(::getpid()));
  return 0;
}

int HandOff(const std::string& file) {
  Log("handoff", file);
  const std::string request = Environment("FE_HANDOFF");
  const std::string pending = request + ".new";
  std::ofstream(pending) << ::getpid() << "\n" << file;
  return std::rename(pending.c_str(), request.c_str()) == 0 ? 0 : 1;
}

int Instance(const std::string& request) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  struct stat st;
  while (::stat(request.c_str(), &st) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::ifstream in(request);
  std::string launcher, file;
  std::getline(in, launcher);
  file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // The file is opened only once its launcher has ended (gone, or a zombie left for the
  // shell to reap): nobody holds it open in between.
  const auto ended = [&] {
    std::ifstream stat("/proc/" + launcher + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t close = line.rfind(") ");
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
  };
  if (launcher.empty() || !testing_support::WaitUntil(ended)) return 1;
  std::string bytes;
  if (!ReadSlowly(file, bytes, 20)) {
    Log("instance-read", "-1");
    return 1;
  }
  Log("instance-read", std::to_string(bytes.size()));
  Log("instance-sum", testing_support::Fingerprint(bytes));
  return 0;
}

int Child(int argc, char** argv) {
  // /proc/self/stat: pid (comm) state ppid pgrp session tty_nr ...
  std::ifstream in("/proc/self/stat");
  std::string stat;
  std::getline(in, stat);
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string state, ppid, pgrp, session, tty, terminalGroup;
  rest >> state >> ppid >> pgrp >> session >> tty >> terminalGroup;
  char stdinTarget[4096] = {};
  ssize_t n = ::readlink("/proc/self/fd/0", stdinTarget, sizeof stdinTarget - 1);
  Log("child", std::to_string(::getpid()));
  Log("group", pgrp);
  Log("session", session);
  Log("terminal-group", terminalGroup);
  Log("stdin", n > 0 ? std::string(stdinTarget, static_cast<size_t>(n)) : "(none)");
  for (int i = 3; i < argc; ++i) Log("arg", argv[i]);
  return argc > 2 ? std::atoi(argv[2]) : 0;
}

bool EndsWithNoCase(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i]) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (EndsWithNoCase(argv[0], "/movrin.exe") || std::string(argv[0]) == "movrin.exe") return Converter(argc, argv);
  std::string role = argc > 1 ? argv[1] : "";
  if (role == "play" && argc > 2) return Player(argv[2]);
  if (role == "handoff" && argc > 2) return HandOff(argv[2]);
  if (role == "instance" && argc > 2) return Instance(argv[2]);
  if (role == "child") return Child(argc, argv);
  std::fprintf(stderr, "frontend_helper: unknown role\n");
  return 2;
}
