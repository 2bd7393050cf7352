// `cmake --install` lays out the application directory: the four deliverables, the package's
// INF file and driver description, and the platform's libraries and tools beside them. The
// wizard then runs from there in a fresh prefix: it finds its libraries and the converter,
// does its first start with the installed installer and registration tool, and shows its
// window.
#include <gtest/gtest.h>

#include <filesystem>

#include "window_support.h"

namespace {

namespace fs = std::filesystem;

TEST(InstallLayout, TheApplicationDirectoryHoldsTheDeliverablesAndRuns) {
  const std::string cmake = MOVRIN_CMAKE_COMMAND;
  const std::string build = fs::path(testing_support::BinDir()).parent_path().string();
  testing_support::TempDir app;
  const auto install = testing_support::Run({cmake, "--install", build, "--prefix", app.path()}, {}, 300);
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  for (const char* name : {"movrin.exe", "Movrin GUI.exe", "vokinst.exe", "tsvoksrc.ax", "vokcodec.inf", "vokcodec.txt",
                           "libwinplat.so", "libwinui.so", "libwinforms.so", "quartz.dll", "regsvr32", "rundll32"})
    EXPECT_TRUE(fs::is_regular_file(app / name)) << name << " is not installed";

  // The installed wizard, started by hand in a fresh prefix.
  testing_support::TempPrefix prefix;
  testing_support::TempDir io;
  auto env = prefix.Env();
  env["MOVRIN_UI"] = "headless";
  env["MOVRIN_UI_RECORD"] = io / "record.jsonl";
  const auto run = testing_support::Run({app / "Movrin GUI.exe"}, env, 120);
  EXPECT_EQ(run.status, 0) << run.err;
  const auto records = record_reader::ReadRecords(io / "record.jsonl");
  const auto messages = record_reader::RecordsOf(records, "message");
  const auto windows = record_reader::RecordsOf(records, "window");
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0]["title"].Str(), "First Run");
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0]["title"].Str(), "OKR Camcorder: ZMV to AVI Converter");

  // Its first start registers the installed filter, with the installed regsvr32.
  ASSERT_TRUE(window_test::WaitForProgramsInPrefix(prefix.path())) << "the first start's programs did not end";
  std::optional<std::string> server;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{71427D99-B269-4640-9F78-FCADBD6E5726}\\InprocServer32", 0, KEY_READ,
                    &key) == ERROR_SUCCESS) {
    char data[MAX_PATH] = {};
    DWORD size = sizeof data - 1, type = 0;
    if (RegQueryValueExA(key, "", nullptr, &type, reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS) server = data;
    RegCloseKey(key);
  }
  ASSERT_TRUE(server) << "the filter was not registered";
  EXPECT_EQ(*server, plat::DosPath(app / "tsvoksrc.ax"));
}

}  // namespace
