// The shell verbs end to end. A first start of "Movrin GUI.exe" in a fresh machine installs
// the codec package and registers the filter with the real installer and regsvr32 and writes
// the association of ZMV files; then the association's command lines, run by ShellExecuteA
// for a movie as the file manager would, convert it beside itself ("Convert to AVI") and
// convert and play it with the player registered for AVI files ("Play Movie", the ".default"
// verb).
#include <gtest/gtest.h>

#include "shell/shell.h"
#include "window_support.h"

namespace {

constexpr char kFilterServer[] = "CLSID\\{71427D99-B269-4640-9F78-FCADBD6E5726}\\InprocServer32";

TEST(ShellVerbs, AFirstStartSetsUpThenBothVerbsWork) {
  window_test::Machine m;
  const auto first = m.RunGui("").Messages();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["title"].Str(), "First Run");
  // The installer and the registration run on after the front-end has ended.
  ASSERT_TRUE(m.WaitForItsProgramsToEnd()) << "the first start's programs did not end";
  EXPECT_EQ(m.DefaultValue(HKEY_CLASSES_ROOT, kFilterServer), "C:\\Tools\\Conv\\tsvoksrc.ax");
  EXPECT_EQ(m.Value(HKEY_CLASSES_ROOT, ".zmv", "Content Type"), "video/x-zmv");  // from the package's INF
  EXPECT_EQ(record_reader::RecordsOf(m.Records(), "message").size(), 1u)
      << "the installer or the registration complained";

  m.RegisterPlayer();
  m.PutMovie(m.C("clips/party.zmv"));
  EXPECT_EQ(m.DefaultValue(HKEY_CLASSES_ROOT, ".zmv\\Shell\\.default\\command"),
            "\"C:\\Tools\\Conv\\Movrin GUI.exe\" -play%1");

  // "Play Movie": converted into the application directory, played, then deleted.
  m.ClearRecords();
  const auto played = reinterpret_cast<INT_PTR>(
      ShellExecuteA(nullptr, ".default", "C:\\clips\\party.zmv", nullptr, nullptr, SW_SHOWNORMAL));
  ASSERT_GT(played, 32);
  ASSERT_TRUE(m.WaitForItsProgramsToEnd());
  EXPECT_TRUE(m.Records().empty()) << "something was shown";
  EXPECT_EQ(frontend_test::WithStagingAsS(m.Recorded()),
            std::vector<std::string>{"\"" + plat::DosPath(window_test::RecorderPath()) +
                                     "\" \"C:\\Tools\\Conv\\<S>\\party.avi.zmv.avi\""});
  std::string why;
  EXPECT_TRUE(window_test::ProbeAvi(m.KeepDir() + "/party.avi.zmv.avi", &why)) << why;
  EXPECT_FALSE(testing_support::Exists(m.AppHost() + "/party.avi.zmv.avi"));
  EXPECT_FALSE(testing_support::Exists(m.AppHost() + "/party.zmv"));
  EXPECT_EQ(frontend_test::StagingFolders(m.AppHost()), std::vector<std::string>{});

  // "Convert to AVI": the AVI file lands beside the movie, nothing is shown or played.
  const auto converted = reinterpret_cast<INT_PTR>(
      ShellExecuteA(nullptr, "Convert to AVI", "C:\\clips\\party.zmv", nullptr, nullptr, SW_SHOWNORMAL));
  ASSERT_GT(converted, 32);
  ASSERT_TRUE(m.WaitForItsProgramsToEnd());
  EXPECT_TRUE(m.Records().empty()) << "something was shown";
  EXPECT_TRUE(window_test::ProbeAvi(m.C("clips/party.avi"), &why)) << why;
  EXPECT_EQ(m.Recorded().size(), 1u) << "it was played as well";
}

}  // namespace
