// Command lines: the Windows splitting and quoting rules, and the text a process sees in
// GetCommandLineA when its parent passed one and when it did not.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "probe_support.h"
#include "testsupport.h"
#include "windows.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TempPrefix;

using Args = std::vector<std::string>;

TEST(CommandLine, SplitsByTheWindowsRules) {
  struct Case {
    const char* text;
    Args args;
  } cases[] = {
      {"prog a b", {"prog", "a", "b"}},
      {"  prog   a\tb  ", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\x.exe\" a", {"C:\\Program Files\\x.exe", "a"}},
      {"C:\\dir\\x.exe \"a b\" c", {"C:\\dir\\x.exe", "a b", "c"}},
      {"p a\\\\b", {"p", "a\\\\b"}},         // backslashes alone are literal
      {"p a\\\"b", {"p", "a\"b"}},           // 2n+1 before a quote: a literal quote
      {"p \"a\\\\\" b", {"p", "a\\", "b"}},  // 2n before a quote: n, and the quote acts
      {"p \"a\\\\\\\"b\"", {"p", "a\\\"b"}},
      {"p \"\"", {"p", ""}},
      {"p \"a\"\"b\"", {"p", "a\"b"}},  // a doubled quote inside quotes
      {"p a\"b c\"d", {"p", "ab cd"}},
      {"\"C:\\a\\\" b", {"C:\\a\\", "b"}},  // the program's name knows no escapes
      {"p \"unterminated arg", {"p", "unterminated arg"}},
      {"", {}},
  };
  for (const auto& k : cases) EXPECT_EQ(plat::SplitCommandLine(k.text), k.args) << k.text;
}

TEST(CommandLine, QuotingRoundTripsThroughSplitting) {
  Args samples = {"plain",
                  "",
                  "a b",
                  "tab\there",
                  "quote\"inside",
                  "ends\\",
                  "ends with\\",
                  "C:\\Program Files\\",
                  "\\\\server\\share",
                  "a\\\"b",
                  "$(touch x); `y` & | < >"};
  std::string text = "prog";
  for (const auto& s : samples) text += " " + plat::QuoteArgument(s);
  Args want = {"prog"};
  want.insert(want.end(), samples.begin(), samples.end());
  EXPECT_EQ(plat::SplitCommandLine(text), want);
  EXPECT_EQ(plat::QuoteArgument("plain"), "plain");
  EXPECT_EQ(plat::QuoteArgument("a b"), "\"a b\"");
  EXPECT_EQ(plat::QuoteArgument("C:\\Program Files\\"), "\"C:\\Program Files\\\\\"");
  EXPECT_EQ(plat::QuoteArgument(""), "\"\"");
}

TEST(CommandLine, WithoutAPassedTextItIsBuiltFromTheArguments) {
  TempPrefix prefix;
  TempDir t;
  std::string out = t / "report";
  auto r = testing_support::Run({ProbePath(), "a b", "plain", "q\"uote"}, {{"KERNEL_PROBE_ACTION", "report " + out}});
  ASSERT_EQ(r.status, 0) << r.err;
  auto rep = ReadReport(out);
  std::string program = plat::DosPath(ProbePath());
  EXPECT_EQ(rep["cmdline"], program + " \"a b\" plain \"q\\\"uote\"");
  EXPECT_EQ(plat::SplitCommandLine(rep["cmdline"]), (Args{program, "a b", "plain", "q\"uote"}));
}

TEST(CommandLine, APassedTextIsTakenWhenItMatchesTheArguments) {
  TempPrefix prefix;
  TempDir t;
  std::string out = t / "report";
  std::string exact = "\"C:\\Some Where\\PROBE.EXE\"   \"a b\"  plain";
  auto r = testing_support::Run({ProbePath(), "a b", "plain"},
                                {{"KERNEL_PROBE_ACTION", "report " + out}, {"MOVRIN_CMDLINE", exact}});
  ASSERT_EQ(r.status, 0) << r.err;
  auto rep = ReadReport(out);
  EXPECT_EQ(rep["cmdline"], exact);
  EXPECT_EQ(rep["MOVRIN_CMDLINE"], "(unset)");  // taken out before the program ran

  // A text that does not give the real arguments is not believed.
  r = testing_support::Run({ProbePath(), "x"},
                           {{"KERNEL_PROBE_ACTION", "report " + out}, {"MOVRIN_CMDLINE", "prog y"}});
  ASSERT_EQ(r.status, 0) << r.err;
  auto other = ReadReport(out);
  EXPECT_EQ(other["cmdline"], plat::DosPath(ProbePath()) + " x");
  EXPECT_EQ(other["MOVRIN_CMDLINE"], "(unset)");
}

// The arguments as the user typed them: a host shell's arguments joined by single blanks with
// no quotes added; a parent's exact Windows command line is not "typed"; a text that does not
// give the real arguments is not believed, so the arguments count as typed.
TEST(CommandLine, TypedArgumentsAreTheShellsArgumentsJoinedAsTheyCame) {
  TempPrefix prefix;
  TempDir t;
  const std::string out = t / "report";
  struct Case {
    std::vector<std::string> args;
    std::string passed;  // MOVRIN_CMDLINE, the text a parent's CreateProcessA hands over
    std::string typed;
  } cases[] = {
      {{}, "", "yes:"},
      {{"C:\\clips\\party.zmv"}, "", "yes:C:\\clips\\party.zmv"},
      {{"/home/me/my clips/a b.zmv"}, "", "yes:/home/me/my clips/a b.zmv"},  // a blank kept, no quotes
      {{"-playE:\\MOV001.ZMV"}, "", "yes:-playE:\\MOV001.ZMV"},
      {{"a\"b", "c"}, "", "yes:a\"b c"},
      {{"a b", "plain"}, "\"C:\\Some Where\\PROBE.EXE\"   \"a b\"  plain", "no"},
      {{"x"}, "prog y", "yes:x"},  // not the real arguments: not believed
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {ProbePath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::map<std::string, std::string> env = {{"KERNEL_PROBE_ACTION", "report " + out}};
    if (!c.passed.empty()) env["MOVRIN_CMDLINE"] = c.passed;
    const auto r = testing_support::Run(argv, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadReport(out)["typed"], c.typed) << c.passed;
  }
}

TEST(CommandLine, ThisProcessSeesItsOwnProgramFirst) {
  TempPrefix prefix;
  Args args = plat::SplitCommandLine(GetCommandLineA());
  ASSERT_FALSE(args.empty());
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  EXPECT_EQ(args[0], self);
}

}  // namespace
