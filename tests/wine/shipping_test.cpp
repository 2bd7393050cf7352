// The Windows build as a Windows user is handed it, under Wine: the programs' version entries
// and application manifests as Wine's version library and loader read them, and the setup
// program (scripts/windows-setup.sh makes it; the build puts it in build-win/setup) installing,
// registering and uninstalling the application in a fresh Wine prefix. Every test boots a
// prefix of its own in a temporary folder; waits are for states (a process end, a window, a
// file), each with a generous deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "outside_readers.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Exists;
using testing_support::RunResult;
using testing_support::TempDir;

std::string WindowsBin() { return MOVRIN_WINDOWS_BIN; }

// The lines of a program's output, without carriage returns.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  for (const auto& l : lines)
    if (l == line) return true;
  return false;
}

// A Wine prefix of its own, booted with wineboot -i, in a temporary folder; its wineserver is
// ended with the object.
class WinePrefix {
 public:
  WinePrefix() {
    wine_ = plat::riffwalk::FindProgram("wine");
    wineserver_ = plat::riffwalk::FindProgram("wineserver");
    if (wineserver_.empty()) wineserver_ = "/usr/lib/wine/wineserver";
  }
  ~WinePrefix() { testing_support::Run({wineserver_, "-k"}, Env(), 30); }

  // wineboot -i; false with the reason in `why`.
  bool Boot(std::string& why) {
    if (wine_.empty()) {
      why = "wine is not installed (scripts/deps.sh installs it)";
      return false;
    }
    const RunResult r = testing_support::Run({plat::riffwalk::FindProgram("wineboot"), "-i"}, Env(), 180);
    WaitForAll();  // the registry is on disk once the prefix's server has ended
    if (r.status != 0 || !Exists(path() + "/system.reg")) {
      why = "wineboot -i failed (status " + std::to_string(r.status) + "): " + r.err;
      return false;
    }
    return true;
  }

  // `wine args...` in folder `dir` (a host folder; "" for the temporary folder).
  RunResult Wine(std::vector<std::string> args, int timeoutSeconds = 120, const std::string& dir = "") const {
    args.insert(args.begin(), wine_);
    return testing_support::Run(args, Env(), timeoutSeconds, dir.empty() ? dir_.path() : dir);
  }

  // Waits until every process of the prefix has ended, the server too (so its registry files
  // are written).
  void WaitForAll() const { testing_support::Run({wineserver_, "-w"}, Env(), 300); }

  std::string path() const { return dir_ / "prefix"; }
  std::string work() const { return dir_.path(); }
  void SetDisplay(const std::string& display) { display_ = display; }

  std::map<std::string, std::string> Env() const {
    return {{"WINEPREFIX", path()},
            {"WINEARCH", "win32"},
            {"WINEDEBUG", "-all"},
            // No Mono or Gecko installer at boot, and no sound devices.
            {"WINEDLLOVERRIDES", "mscoree,mshtml=;winealsa.drv,winepulse.drv=d"},
            {"DISPLAY", display_}};
  }

 private:
  TempDir dir_;
  std::string wine_, wineserver_;
  std::string display_;
};

class Shipping : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(prefix_.Boot(why)) << why;
  }
  // wineprobe.exe (a test program of the Windows build) run from the build's folder.
  RunResult Probe(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {WindowsBin() + "/wineprobe.exe"};
    all.insert(all.end(), args.begin(), args.end());
    return prefix_.Wine(all, 120, WindowsBin());
  }
  WinePrefix prefix_;
};

// --- the files' own resources ------------------------------------------------------------------

// Every program carries version entries in the filter module's style: English (US), Windows
// Latin-1, version 1.00, a description and its own file name.
TEST_F(Shipping, ProgramsCarryVersionEntriesInTheFilterModulesStyle) {
  struct Case {
    const char* file;
    const char* description;
    const char* internal;
  };
  const Case cases[] = {
      {"movrin.exe", "ZMV File to AVI Converter", "movrin"},
      {"Movrin GUI.exe", "ZMV to AVI Converter GUI", "Movrin GUI"},
      {"vokinst.exe", "Vok Codec Installer", "vokinst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const RunResult r = Probe({"version", c.file});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    for (const std::string& e :
         {std::string("FIXED file=1.0.0.0 product=1.0.0.0 type=1"),  // VFT_APP
          std::string("TRANSLATION 0409 1252"), std::string("FileVersion=1.00"), std::string("ProductVersion=1.00"),
          std::string("CompanyName=Tessary"), std::string("LegalCopyright=Copyright (C) Tessary"),
          "FileDescription=" + std::string(c.description), "ProductName=" + std::string(c.description),
          "InternalName=" + std::string(c.internal), "OriginalFilename=" + std::string(c.file),
          std::string("Comments="), std::string("LegalTrademarks="), std::string("PrivateBuild="),
          std::string("SpecialBuild=")})
      EXPECT_TRUE(Has(lines, e)) << e << "\n" << r.out;
    // The two entries only a filter module has.
    EXPECT_TRUE(Has(lines, "MISSING OLESelfRegister")) << r.out;
    EXPECT_TRUE(Has(lines, "MISSING ActiveMovie")) << r.out;
  }
}

// Every program's manifest asks for the rights of the user who starts it (no elevation, no
// virtualization) and names each Windows from Vista to 11 as supported.
TEST_F(Shipping, ProgramsCarryAnAsInvokerManifestNamingTheirWindowsVersions) {
  const char* const supported[] = {
      "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  // Vista
      "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // 7
      "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
      "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
      "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10 and 11
  };
  for (const char* file : {"movrin.exe", "Movrin GUI.exe", "vokinst.exe"}) {
    SCOPED_TRACE(file);
    const RunResult r = Probe({"manifest", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("<?xml ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"), std::string::npos)
        << r.out;
    for (const char* id : supported)
      EXPECT_NE(r.out.find(std::string("<supportedOS Id=\"") + id + "\"/>"), std::string::npos) << id;
  }
  // The filter module is loaded into its host's process and carries none.
  EXPECT_NE(Probe({"manifest", "tsvoksrc.ax"}).status, 0);
}

}  // namespace
