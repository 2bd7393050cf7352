// The standard descriptors of every program on the platform: a program started with one of
// 0, 1 or 2 closed (`movrin a.zmv a.avi <&- >&-`) has it opened on /dev/null before anything
// else runs, so no descriptor of the platform's own (the console's signal pipe, a registry,
// a movie) ever takes its number, and what the program writes to its output is never read
// back by the platform as its own.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Runs when the platform library is loaded, before any static object of it or of the program.
__attribute__((constructor(101))) void OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one: the descriptors below it are open.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace
