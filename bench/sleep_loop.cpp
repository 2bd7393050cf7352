// The pacing floor of the converter, for bench/convert_bench.sh (run by hand, never by CI): a
// process that does nothing but FRAMES pauses of 5 ms through the platform's Sleep, as the Vok
// source pauses after every frame. Started beside a conversion of a movie of FRAMES frames,
// its wall time is what the conversion could take at best.
//
// With OUTPUT and BYTES it then ends as the file writer ends a run: BYTES written to a new file
// beside OUTPUT, synced, renamed over OUTPUT, and the folder synced. That is the floor of a
// conversion whose output has BYTES bytes: one process, its pauses, and the output's
// durability, nothing else. It prints "durable_seconds=..." (the durable part's own time, from
// bytes already in memory to the folder synced), which the bench's multiplexer section takes as
// a reference timed in-process as the multiplexer's bench times itself.
//
//   movrin_sleep_loop FRAMES [OUTPUT BYTES]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "windows.h"

namespace {

int Durable(const std::string& output, size_t bytes) {
  const std::string temporary = output + ".floor-tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror("movrin_sleep_loop: open");
    return 1;
  }
  const std::vector<char> data(bytes, 'x');
  const auto start = std::chrono::steady_clock::now();
  bool ok = ::write(fd, data.data(), data.size()) == ssize_t(data.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok && ::rename(temporary.c_str(), output.c_str()) == 0;
  const size_t slash = output.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : output.substr(0, slash);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ok = dir >= 0 && ::fsync(dir) == 0 && ok;
  if (dir >= 0) ::close(dir);
  if (!ok) {
    std::perror("movrin_sleep_loop: the durable write");
    ::unlink(temporary.c_str());
    return 1;
  }
  std::printf("durable_seconds=%.6f\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: movrin_sleep_loop FRAMES [OUTPUT BYTES]\n");
    return 2;
  }
  const unsigned long frames = std::strtoul(argv[1], nullptr, 10);
  for (unsigned long i = 0; i < frames; ++i) Sleep(5);
  return argc == 4 ? Durable(argv[2], std::strtoul(argv[3], nullptr, 10)) : 0;
}
