// regsvr32 as a program: registers the COM tests' server in a private prefix, another process
// then creates the class, and unregistering takes it away again; every failure has the
// Windows tool's exit status and message, and /s silences the messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "com_test_support.h"
#include "test_server.h"
#include "testsupport.h"

namespace {

using com_test::TestsDir;
using testing_support::RunResult;

class Regsvr32 : public ::testing::Test {
 protected:
  std::map<std::string, std::string> Env() const {
    auto env = prefix_.Env();
    env["MOVRIN_UI"] = "headless";
    env["MOVRIN_UI_RECORD"] = record_;
    return env;
  }
  RunResult Regsvr(std::vector<std::string> args) const {
    args.insert(args.begin(), testing_support::BinDir() + "/regsvr32");
    return testing_support::Run(args, Env());
  }
  RunResult Client() const { return testing_support::Run({TestsDir() + "/com_client"}, Env()); }
  std::string Registered(const char* name) const {
    HKEY key = nullptr;
    std::string subkey = std::string(kComTestKey) + "\\InprocServer32";
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
    char buf[MAX_PATH] = {};
    DWORD size = sizeof buf;
    LONG err = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    return err == ERROR_SUCCESS ? buf : "<no value>";
  }

  testing_support::TempPrefix prefix_;
  testing_support::TempDir scratch_;
  std::string record_ = scratch_ / "ui.jsonl";
  std::string server_ = TestsDir() + "/comtest.dll";
};

TEST_F(Regsvr32, RegisteredServerIsCreatedByAnotherProcessUntilUnregistered) {
  RunResult r = Regsvr({"/s", server_});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(plat::HostPath(Registered("")), std::filesystem::canonical(server_).string());
  EXPECT_EQ(Registered("ThreadingModel"), "Both");

  RunResult c = Client();
  EXPECT_EQ(c.status, 0) << c.out << c.err;
  EXPECT_EQ(c.out, "create 0x00000000\ntotal 7\nrefs 2 1 0\n");

  r = Regsvr({"/u", "/s", server_});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Registered(""), "<no key>");
  c = Client();
  EXPECT_EQ(c.status, 2);
  EXPECT_EQ(c.out, "create 0x80040154\n");         // REGDB_E_CLASSNOTREG
  EXPECT_FALSE(testing_support::Exists(record_));  // silent: no message box either
}

TEST_F(Regsvr32, DosPathInAnyCaseWorks) {
  prefix_.AddDrive('d', TestsDir());
  RunResult r = Regsvr({"-S", "D:\\COMTEST.DLL"});
  EXPECT_EQ(r.status, 0) << r.err;
  RunResult c = Client();
  EXPECT_EQ(c.status, 0) << c.out << c.err;
}

TEST_F(Regsvr32, SuccessIsReported) {
  RunResult r = Regsvr({server_});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "DllRegisterServer in " + server_ + " succeeded.\n");
  r = Regsvr({"/u", server_});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "DllUnregisterServer in " + server_ + " succeeded.\n");
  std::string record = testing_support::ReadFile(record_);
  EXPECT_NE(record.find("\"kind\":\"message\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"title\":\"RegSvr32\""), std::string::npos) << record;
  EXPECT_NE(record.find("DllUnregisterServer in "), std::string::npos) << record;
}

TEST_F(Regsvr32, FailuresHaveTheWindowsStatusAndMessage) {
  testing_support::WriteFile(scratch_ / "text.dll", "not a module\n");
  std::string bare = TestsDir() + "/combare.dll";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool readOnlyClasses;  // HKEY_CLASSES_ROOT refuses writes
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"missing module",
       {scratch_ / "missing.dll"},
       false,
       3,
       "The module \"" + scratch_ / "missing.dll" + "\" failed to load."},
      {"file that is no module", {scratch_ / "text.dll"}, false, 3, "failed to load"},
      {"no DllRegisterServer", {bare}, false, 4, "was loaded but the entry-point DllRegisterServer was not found"},
      {"no DllUnregisterServer", {"/u", bare}, false, 4, "the entry-point DllUnregisterServer was not found"},
      {"no DllInstall", {"/n", "/i:all", server_}, false, 4, "the entry-point DllInstall was not found"},
      {"registration refused", {server_}, true, 5, "the call to DllRegisterServer failed with error code 0x80040201"},
      {"no module named", {}, false, 1, "No DLL name specified."},
      {"unknown flag", {"/x", server_}, false, 1, "Unrecognized flag: /x"},
      {"/n without /i", {"/n", server_}, false, 1, "must be used with /i"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string readOnly = prefix_.path() + "/readonly-roots";
    if (c.readOnlyClasses)
      testing_support::WriteFile(readOnly, "HKEY_CLASSES_ROOT\n");
    else
      std::filesystem::remove(readOnly);

    RunResult loud = Regsvr(c.args);
    EXPECT_EQ(loud.status, c.status);
    EXPECT_NE(loud.err.find(c.message), std::string::npos) << loud.err;

    std::vector<std::string> quiet = c.args;
    quiet.insert(quiet.begin(), "/s");
    RunResult silent = Regsvr(quiet);
    EXPECT_EQ(silent.status, c.status);
    EXPECT_EQ(silent.err, "");
  }
  std::filesystem::remove(prefix_.path() + "/readonly-roots");
  EXPECT_EQ(Registered(""), "<no key>");  // the refused registration wrote nothing
}

}  // namespace
