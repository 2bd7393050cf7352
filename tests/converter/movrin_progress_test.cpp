// The converter on a terminal: its progress line and its closing note, shown on standard
// error when that is a terminal (a pseudo-terminal here, with standard output on a pipe so
// the two can be told apart). The line is rewritten in place and erased at the end, then one
// line names why the run failed or where the AVI file is; with standard error on a pipe
// neither is written, so the lines scripts read are the same either way.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "movie_fixture.h"
#include "progress_record.h"
#include "testsupport.h"

namespace {

using movrin_test::ConverterRig;
using movrin_test::Movie;
using movrin_test::MovieOptions;
using movrin_test::Sound;
using testing_support::BinDir;
using testing_support::RunResult;

struct TerminalRun {
  int status = -1;
  std::string out;       // standard output, a pipe
  std::string terminal;  // what reached the terminal: standard error
};

// Runs the program with standard error (and input) on a new pseudo-terminal and standard
// output on a pipe, and reads both until it ends (two minutes at most).
TerminalRun RunOnATerminal(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  TerminalRun run;
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!env.count(entry.substr(0, entry.find('=')))) envText.push_back(entry);
  }
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText = argv;
  for (auto& a : argText) args.push_back(a.data());
  args.push_back(nullptr);

  int out[2];
  if (::pipe(out) != 0) return run;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  pollfd fds[2] = {{master, POLLIN, 0}, {out[0], POLLIN, 0}};
  std::string* into[2] = {&run.terminal, &run.out};
  int open = 2;
  while (open > 0 && ::poll(fds, 2, 120000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<size_t>(n));
      } else {  // end of the pipe, or EIO once the terminal's last user has gone
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

class MovrinProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.RegisterFilter());
    rig_.prefix().AddDrive('d', rig_.work() / "d");
  }
  std::string D(const std::string& name) const { return rig_.work() / ("d/" + name); }
  ConverterRig rig_;
};

TEST_F(MovrinProgress, ATerminalSeesFramesAndSecondsOfTheTotalAndAPipeSeesNothingMore) {
  MovieOptions o;
  o.frames = 600;  // 39.6 seconds of movie, some 3 seconds of conversion
  o.sound = Sound::kEmbedded;
  const Movie movie = movrin_test::WriteMovie(D("party.zmv"), o);

  const TerminalRun tty = RunOnATerminal({BinDir() + "/movrin.exe", movie.path, D("tty.avi")}, rig_.prefix().Env());
  ASSERT_EQ(tty.status, 0) << tty.terminal;
  const RunResult piped = rig_.Movrin({movie.path, D("piped.avi")});
  ASSERT_EQ(piped.status, 0) << piped.err;

  // The lines scripts read are the same; a pipe gets no progress.
  EXPECT_EQ(tty.out, piped.out);
  EXPECT_EQ(piped.err, "");
  // The terminal saw the line grow, each time from the start of the line, and then erased.
  EXPECT_NE(tty.terminal.find(" of 600 frames, "), std::string::npos) << tty.terminal;
  EXPECT_NE(tty.terminal.find(" of 39.6 s"), std::string::npos) << tty.terminal;
  EXPECT_EQ(tty.terminal.rfind("\r0 of 600 frames", 0) == 0 || tty.terminal.rfind("\r", 0) == 0, true) << tty.terminal;
  size_t lines = 0;
  for (size_t at = tty.terminal.find("\r"); at != std::string::npos; at = tty.terminal.find("\r", at + 1))
    lines += tty.terminal.compare(at, 2, "\r ") != 0 && tty.terminal.compare(at, 2, "\r\n") != 0 ? 1 : 0;
  EXPECT_GE(lines, 3u) << "the line was rewritten as the run went on: " << tty.terminal;
  // Erased at the end (blanks over the line, back to its start), then the closing note.
  const size_t note = tty.terminal.rfind("\rThe AVI file is ");
  ASSERT_NE(note, std::string::npos) << tty.terminal;
  const size_t lastLine = tty.terminal.rfind('\r', note - 1);
  ASSERT_NE(lastLine, std::string::npos);
  EXPECT_EQ(tty.terminal.find_first_not_of(' ', lastLine + 1), note) << "blanks over the line";
  movrin_test::ExpectAviHoldsMovie(D("tty.avi"), movie, true);
}

// What the terminal keeps once the run has ended: every line, the progress line left out.
std::string KeptLines(std::string terminal) {
  for (size_t at = terminal.find("\r\n"); at != std::string::npos; at = terminal.find("\r\n", at))
    terminal.erase(at, 1);  // the terminal's own line ends
  std::string kept, line;
  for (char c : terminal) {
    if (c == '\r') {
      line.clear();  // a line rewritten or erased in place
    } else if (c == '\n') {
      kept += line + "\n";
      line.clear();
    } else {
      line += c;
    }
  }
  return kept + line;
}

TEST_F(MovrinProgress, ATerminalIsToldTheCauseOrWhereTheAviIsAndAPipeIsNot) {
  namespace fs = std::filesystem;
  const Movie movie = movrin_test::WriteMovie(D("party.zmv"), MovieOptions{});
  fs::create_directories(D("folder.zmv"));
  fs::create_directories(D("out.avi"));
  struct Case {
    std::string input, output;
    int status;
    std::string line;  // the line a pipe gets, on standard error
    std::string note;  // the line a terminal gets after it
  } cases[] = {
      {movie.path, D("missing/x.avi"), 1, "Cannot set output file\n",
       "The output folder " + D("missing") + " does not exist\n"},
      {movie.path, D("out.avi"), 1, "Cannot set output file\n",
       "The output " + D("out.avi") + " is a folder: give the name of a file inside it\n"},
      {movie.path, "/sys/x.avi", 1, "Cannot set output file\n", "The output folder /sys is not writable\n"},
      {movie.path, "D:\\nowhere\\x.avi", 1, "Cannot set output file\n",
       "The output folder D:\\nowhere does not exist\n"},
      {D("missing.zmv"), D("a.avi"), 1, "Failed to load source ZMV file\n",
       "The movie " + D("missing.zmv") + " does not exist\n"},
      {D("folder.zmv"), D("b.avi"), 1, "Failed to load source ZMV file\n",
       "The movie " + D("folder.zmv") + " is not a file\n"},
      {movie.path, D("c.avi"), 0, "", ""},  // its note names the file's length, read below
  };
  for (const Case& c : cases) {
    const RunResult piped = rig_.Movrin({c.input, c.output});
    EXPECT_EQ(piped.status, c.status) << c.output;
    EXPECT_EQ(piped.err, c.line) << "a pipe's lines are as they were: " << c.output;
    fs::remove(D("c.avi"));
    const TerminalRun tty = RunOnATerminal({BinDir() + "/movrin.exe", c.input, c.output}, rig_.prefix().Env());
    EXPECT_EQ(tty.status, c.status) << c.output;
    EXPECT_EQ(tty.out, piped.out) << c.output;
    std::string kept = KeptLines(tty.terminal);
    if (c.status == 0) {
      ASSERT_TRUE(fs::exists(D("c.avi")));
      const std::string size = std::to_string(fs::file_size(D("c.avi")));
      EXPECT_EQ(kept, "The AVI file is " + D("c.avi") + ": 40 frames, 2.6 s, " + size + " bytes\n");
    } else {
      EXPECT_EQ(kept, c.line + c.note) << c.output;
    }
  }
}

// The program that started the converter is told the frames handed to the AVI file against
// the movie's frames, in a progress file it names: for every kind of sound the count only
// grows and reaches the whole movie once the file is written; a run on a pipe prints exactly
// what it printed without the file.
TEST_F(MovrinProgress, TheProgressFileCountsTheFramesWrittenForEveryKindOfSound) {
  for (const Sound sound : {Sound::kNone, Sound::kEmbedded, Sound::kExternal}) {
    SCOPED_TRACE(static_cast<int>(sound));
    MovieOptions o;
    o.frames = 300;
    o.sound = sound;
    const Movie movie = movrin_test::WriteMovie(D("m.zmv"), o);
    const std::string file = D("progress");
    std::filesystem::remove(file);
    auto env = rig_.prefix().Env();
    env[kProgressFileVariable] = file;
    const RunResult told = testing_support::Run({BinDir() + "/movrin.exe", movie.path, D("told.avi")}, env);
    ASSERT_EQ(told.status, 0) << told.err;
    const RunResult plain = rig_.Movrin({movie.path, D("plain.avi")});
    EXPECT_EQ(told.out, plain.out);
    EXPECT_EQ(told.err, plain.err);

    std::vector<std::pair<long long, long long>> lines;
    std::istringstream text(testing_support::ReadFile(file));
    for (long long written = 0, total = 0; text >> written >> total;) lines.emplace_back(written, total);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front().second, 300);  // the streams may have written a few frames already
    EXPECT_EQ(lines.back(), std::make_pair(300LL, 300LL));
    for (size_t i = 1; i < lines.size(); ++i) {
      EXPECT_GT(lines[i].first, lines[i - 1].first) << "line " << i;
      EXPECT_EQ(lines[i].second, 300);
    }
    movrin_test::ExpectAviHoldsMovie(D("told.avi"), movie, sound != Sound::kNone);
  }
}

}  // namespace
