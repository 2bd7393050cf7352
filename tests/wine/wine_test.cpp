// The Windows build's programs (cmake/windows.cmake) under Wine, a second implementation of the
// platform that no one here wrote: Wine's regsvr32, registry, filter mapper, version library,
// filter graph manager, AVI Mux, async reader and WAVE parser, rundll32 and advpack. Every
// test boots a Wine prefix of its own in a temporary folder and copies the Windows build's
// application directory beside it. AVI files written in Wine are read by ffprobe and by the
// strict RIFF walker, and compared with the movie they came from, chunk by chunk.
//
// The tests fail, saying why, when wine is not installed, or the Windows build has not been
// made (cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake) or is
// older than the tree (a source is newer than its build-stamp): scripts/test.sh builds it first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "outside_readers.h"
#include "riff_walker.h"
#include "testsupport.h"
#include "x_windows.h"
#include "xvfb.h"
#include "zmvgen.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::RunResult;
using testing_support::TempDir;
using wine_testing::PressUntil;
using wine_testing::Shown;
using wine_testing::WaitForXWindow;

constexpr char kFilterKey[] = "HKCR\\CLSID\\{71427D99-B269-4640-9F78-FCADBD6E5726}";
constexpr char kPageKey[] = "HKCR\\CLSID\\{B394704A-5B01-4053-9E12-C0CCFA79EB7C}";
constexpr char kFilterClsid[] = "{71427D99-B269-4640-9F78-FCADBD6E5726}";
constexpr char kMeritDoNotUse[] = "0x200000";
constexpr char kMeritAbove[] = "0x200001";

// What the Windows build puts in its output folder, the application directory.
const std::vector<std::string> kAppFiles = {"tsvoksrc.ax",  "movrin.exe",   "Movrin GUI.exe", "vokinst.exe",
                                            "vokcodec.inf", "vokcodec.txt", "wineprobe.exe"};

std::string WindowsBin() { return MOVRIN_WINDOWS_BIN; }

// Text as a Windows console program writes it: every line feed after a carriage return.
std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The lines of `text` that start with `head`.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& head) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, head.size(), head) == 0) lines.push_back(line);
  }
  return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  for (const auto& l : lines)
    if (l == line) return true;
  return false;
}

// A Wine prefix of its own (booted with wineboot -i) and a copy of the Windows build's
// application directory, both in one temporary folder. The prefix's wineserver is ended
// with the object.
class WineRig {
 public:
  // Why the rig cannot run, or "" when it can.
  static std::string Missing() {
    if (plat::riffwalk::FindProgram("wine").empty()) return "wine is not installed (scripts/deps.sh installs it)";
    const std::string build = fs::path(WindowsBin()).parent_path().string();
    const std::string how = " (cmake -S . -B " + build +
                            " -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake && cmake --build " + build + ")";
    for (const auto& f : kAppFiles)
      if (!Exists(WindowsBin() + "/" + f)) return "the Windows build is missing " + WindowsBin() + "/" + f + how;
    // Up to date with the tree: its last complete build (build-stamp) is newer than every
    // source of the tree.
    static const std::string stale = [&]() -> std::string {
      std::error_code ec;
      const auto built = fs::last_write_time(build + "/build-stamp", ec);
      if (ec) return "the Windows build has no build-stamp: it was never built whole" + how;
      const fs::path top = MOVRIN_SOURCE_DIR;
      for (const auto& entry : fs::directory_iterator(top)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("build", 0) == 0 || name[0] == '.' || name == "app") continue;  // build output, git
        std::vector<fs::path> files;
        if (entry.is_directory()) {
          for (auto it = fs::recursive_directory_iterator(entry.path(), ec); !ec && it != fs::end(it); it.increment(ec))
            if (it->is_regular_file()) files.push_back(it->path());
        } else if (entry.is_regular_file()) {
          files.push_back(entry.path());
        }
        for (const auto& f : files)
          if (fs::last_write_time(f, ec) > built && !ec) return "the Windows build is older than " + f.string() + how;
      }
      return "";
    }();
    return stale;
  }

  WineRig() {
    fs::create_directories(app());
    for (const auto& f : kAppFiles) fs::copy_file(WindowsBin() + "/" + f, app() + "/" + f);
  }
  ~WineRig() { EndPrefix(); }

  // wineboot -i in the rig's prefix; false with the reason in `why` when it failed.
  bool Boot(std::string& why) {
    wineserver_ = plat::riffwalk::FindProgram("wineserver");
    if (wineserver_.empty()) wineserver_ = "/usr/lib/wine/wineserver";
    const RunResult r = testing_support::Run({plat::riffwalk::FindProgram("wineboot"), "-i"}, Env(), 180);
    WaitForPrefix();  // the registry is on disk once the prefix's server has ended
    if (r.status != 0 || !Exists(prefix() + "/system.reg")) {
      why = "wineboot -i failed (status " + std::to_string(r.status) + "): " + r.err;
      return false;
    }
    return true;
  }

  // Runs `wine args...` in the application directory.
  RunResult Wine(std::vector<std::string> args, std::map<std::string, std::string> extra = {},
                 int timeoutSeconds = 120) const {
    args.insert(args.begin(), plat::riffwalk::FindProgram("wine"));
    std::map<std::string, std::string> env = Env();
    for (auto& [k, v] : extra) env[k] = v;
    return testing_support::Run(args, env, timeoutSeconds, app());
  }

  // Waits until every process of the prefix has ended (programs started and not awaited).
  void WaitForPrefix() const { testing_support::Run({wineserver_, "-w"}, Env(), 120); }
  // Ends every process of the prefix.
  void EndPrefix() const { testing_support::Run({wineserver_, "-k"}, Env(), 30); }

  // `wine reg query KEY`: the values printed, name -> data; false when the key is missing.
  bool Query(const std::string& key, std::map<std::string, std::string>& values) const {
    values.clear();
    const RunResult r = Wine({"reg", "query", key});
    if (r.status != 0) return false;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("    ", 0) != 0) continue;
      // "    NAME    REG_SZ    DATA"
      const size_t type = line.find("    REG_", 4);
      if (type == std::string::npos) continue;
      const size_t data = line.find("    ", type + 4);
      values[line.substr(4, type - 4)] = data == std::string::npos ? "" : line.substr(data + 4);
    }
    return true;
  }

  std::string app() const { return dir_ / "app"; }
  std::string prefix() const { return dir_ / "prefix"; }
  // The application directory as Windows programs in the prefix name it.
  std::string DosApp() const {
    std::string p = "Z:" + app();
    for (char& c : p)
      if (c == '/') c = '\\';
    return p;
  }

  std::map<std::string, std::string> Env() const {
    return {{"WINEPREFIX", prefix()},
            {"WINEARCH", "win32"},
            {"WINEDEBUG", "-all"},
            // No Mono or Gecko installer at boot, and no sound devices.
            {"WINEDLLOVERRIDES", "mscoree,mshtml=;winealsa.drv,winepulse.drv=d"},
            {"DISPLAY", display_}};
  }
  void SetDisplay(const std::string& display) { display_ = display; }

 private:
  TempDir dir_;
  std::string wineserver_ = "wineserver";
  std::string display_;
};

class Wine : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = WineRig::Missing();
    ASSERT_TRUE(missing.empty()) << missing;
    rig_ = std::make_unique<WineRig>();
    std::string why;
    ASSERT_TRUE(rig_->Boot(why)) << why;
  }
  std::unique_ptr<WineRig> rig_;
};

// --- the files themselves ------------------------------------------------------------------

TEST(WindowsBuild, DeliverablesArePe32FilesOfTheirKind) {
  const std::string missing = WineRig::Missing();
  ASSERT_TRUE(missing.empty()) << missing;
  const std::string objdump = plat::riffwalk::FindProgram("i686-w64-mingw32-objdump");
  ASSERT_FALSE(objdump.empty()) << "MinGW's binutils are missing";
  struct Case {
    const char* file;
    const char* subsystem;  // objdump's words for it
    bool dll;
  };
  const Case cases[] = {
      {"tsvoksrc.ax", "(Windows CUI)", true},
      {"movrin.exe", "(Windows CUI)", false},
      {"vokinst.exe", "(Windows GUI)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const RunResult r = testing_support::Run({objdump, "-p", WindowsBin() + "/" + c.file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("file format pei-i386"), std::string::npos);
    EXPECT_NE(r.out.find(c.subsystem), std::string::npos);
    EXPECT_EQ(r.out.find("\tDLL\n") != std::string::npos || r.out.find(" DLL\n") != std::string::npos, c.dll)
        << r.out.substr(0, 600);
  }
}

TEST(WindowsBuild, FilterModuleExportsExactlyItsFourEntryPoints) {
  const std::string missing = WineRig::Missing();
  ASSERT_TRUE(missing.empty()) << missing;
  const std::string objdump = plat::riffwalk::FindProgram("i686-w64-mingw32-objdump");
  ASSERT_FALSE(objdump.empty()) << "MinGW's binutils are missing";
  const RunResult r = testing_support::Run({objdump, "-p", WindowsBin() + "/tsvoksrc.ax"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The name table: "\t[   0] DllCanUnloadNow" ... up to the next blank line.
  const size_t table = r.out.find("[Ordinal/Name Pointer] Table");
  ASSERT_NE(table, std::string::npos) << "no export table";
  std::vector<std::string> names;
  std::istringstream in(r.out.substr(table));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line) && !line.empty()) names.push_back(line.substr(line.find(']') + 2));
  EXPECT_EQ(names, (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                             "DllUnregisterServer"}));
}

// --- registration -------------------------------------------------------------------------

TEST_F(Wine, Regsvr32RegistersBothClassesAndTheFilterAndUnregistersThem) {
  RunResult r = rig_->Wine({"regsvr32", "/s", "tsvoksrc.ax"});
  ASSERT_EQ(r.status, 0) << r.err;

  const std::string module = rig_->DosApp() + "\\tsvoksrc.ax";
  struct Key {
    const char* key;
    const char* name;
  };
  for (const Key& k :
       {Key{kFilterKey, "Tessary Vok Source Filter"}, Key{kPageKey, "Tessary Vok Source Filter Property Page"}}) {
    SCOPED_TRACE(k.key);
    std::map<std::string, std::string> values;
    ASSERT_TRUE(rig_->Query(k.key, values));
    EXPECT_EQ(values["(Default)"], k.name);
    ASSERT_TRUE(rig_->Query(std::string(k.key) + "\\InprocServer32", values));
    EXPECT_EQ(values["(Default)"], module);
    EXPECT_EQ(values["ThreadingModel"], "Both");
  }

  // Wine's filter mapper matches the filter at MERIT_DO_NOT_USE and not above it.
  const std::string line = std::string("FILTER ") + kFilterClsid + " Tessary Vok Source Filter";
  r = rig_->Wine({"wineprobe.exe", "filters", kMeritDoNotUse});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(LinesStartingWith(r.out, "FILTER "), line)) << r.out;
  r = rig_->Wine({"wineprobe.exe", "filters", kMeritAbove});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(Contains(LinesStartingWith(r.out, "FILTER "), line)) << r.out;
  EXPECT_FALSE(LinesStartingWith(r.out, "FILTER ").empty()) << "Wine's own filters are missing: " << r.out;

  r = rig_->Wine({"regsvr32", "/s", "/u", "tsvoksrc.ax"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> values;
  EXPECT_FALSE(rig_->Query(kFilterKey, values));
  EXPECT_FALSE(rig_->Query(kPageKey, values));
  r = rig_->Wine({"wineprobe.exe", "filters", kMeritDoNotUse});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(Contains(LinesStartingWith(r.out, "FILTER "), line)) << r.out;
}

TEST_F(Wine, GetFileVersionInfoReadsTheFilterModulesVersionEntries) {
  const RunResult r = rig_->Wine({"wineprobe.exe", "version", "tsvoksrc.ax"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> expected = {
      "FIXED file=1.0.0.0 product=1.0.0.0 type=2",  // VFT_DLL
      "TRANSLATION 0409 1252",
      "FileVersion=1.00",
      "ProductVersion=1.00",
      "FileDescription=Tessary Vok Source Filter",
      "ProductName=Tessary Vok Source Filter",
      "OriginalFilename=tsvoksrc.ax",
      "OLESelfRegister=AM20",
      "ActiveMovie=Filter dll",
      "Comments=",
      "LegalTrademarks=",
      "PrivateBuild=",
      "SpecialBuild=",
  };
  std::istringstream in(r.out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  for (const auto& e : expected) EXPECT_TRUE(Contains(lines, e)) << e << "\n" << r.out;
  // The implementer's own three are there, with some text.
  for (const char* name : {"CompanyName=", "LegalCopyright=", "InternalName="}) {
    const auto found = LinesStartingWith(r.out, name);
    ASSERT_EQ(found.size(), 1u) << name;
    EXPECT_GT(found[0].size(), std::string(name).size()) << name;
  }
}

// --- the filter in Wine's graph --------------------------------------------------------------

struct GraphCase {
  const char* name;
  std::vector<size_t> payloads;  // one chunk each
  int32_t numerator, divisor;    // the frame duration
  bool sound;                    // a companion WAV through Wine's async reader and WAVE parser
};

TEST_F(Wine, MoviesStreamThroughWinesGraphAndAviMux) {
  ASSERT_EQ(rig_->Wine({"regsvr32", "/s", "tsvoksrc.ax"}).status, 0);
  const GraphCase cases[] = {
      {"fifteen frames a second", {1200, 1, 800, 6000, 333, 4096, 2}, 1000, 15, false},
      {"forty milliseconds", {500, 501, 502, 503, 504}, 40, 1, false},
      {"with sound", {900, 1800, 2700, 3600}, 1000, 10, true},
  };
  for (const GraphCase& c : cases) {
    SCOPED_TRACE(c.name);
    zmvgen::MovieSpec spec;
    for (size_t i = 0; i < c.payloads.size(); ++i)
      spec.chunks.push_back({"VOKF", zmvgen::FramePayload(static_cast<uint32_t>(i), c.payloads[i]), {}});
    spec.timeNumerator = c.numerator;
    spec.timeDivisor = c.divisor;
    spec.width = 176;
    spec.height = 144;
    spec.audio = c.sound ? zmvgen::Audio::External : zmvgen::Audio::None;
    const zmvgen::BuiltMovie movie = zmvgen::Build(spec);
    const std::string base = std::string("movie") + std::to_string(&c - cases);
    ASSERT_TRUE(zmvgen::WriteFile(rig_->app() + "/" + base + ".zmv", movie.bytes));
    const std::string wav = zmvgen::MakeToneWav({8000, 1, 16}, 400);
    std::string sound = "-";
    if (c.sound) {
      sound = base + ".wav";
      ASSERT_TRUE(zmvgen::WriteFile(rig_->app() + "/" + sound, wav));
    }

    const RunResult r = rig_->Wine({"wineprobe.exe", "graph", base + ".zmv", sound, base + ".avi"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(LinesStartingWith(r.out, "EVENT "), "EVENT 1")) << "not EC_COMPLETE: " << r.out;
    const int64_t frameMs = c.numerator / c.divisor;
    const std::string video = "VIDEO avgtimeperframe=" + std::to_string(frameMs * 10000) +
                              " fourcc=VOK1 width=176 height=144 subtype={314B4F56-0000-0010-8000-00AA00389B71}";
    EXPECT_TRUE(Contains(LinesStartingWith(r.out, "VIDEO "), video)) << r.out;

    const std::string avi = rig_->app() + "/" + base + ".avi";
    plat::riffwalk::WalkOptions options;
    options.requireOpenDml = false;  // Wine's AVI Mux writes an AVI 1.0 file
    const plat::riffwalk::AviInfo info = plat::riffwalk::WalkAvi(avi, options);
    // The walker finds faults of Wine 8's AVI Mux in what only the mux decides: its idx1
    // entries are shifted by one (a first entry of size 0), its super index's key flags
    // differ from idx1, eight bytes follow the RIFF, avih's dwMaxBytesPerSec is 0. The
    // chunks and their sizes, which come from our samples, must be right.
    for (const std::string& e : info.errors) {
      const bool wines = e.find("idx1") != std::string::npos || e.find("indx entry") != std::string::npos ||
                         e.find("stray bytes after the last RIFF") != std::string::npos ||
                         e.find("dwMaxBytesPerSec") != std::string::npos;
      EXPECT_TRUE(wines) << e;
    }
    const int v = info.FirstVideo();
    ASSERT_GE(v, 0) << info.Report();
    const plat::riffwalk::StreamInfo& s = info.streams[v];
    EXPECT_EQ(plat::riffwalk::FourCCText(s.compression), "VOK1");
    EXPECT_EQ(s.width, 176);
    EXPECT_EQ(s.height, 144);
    // The stream's rate is the connection's AvgTimePerFrame: scale / rate seconds a frame.
    ASSERT_GT(s.rate, 0u);
    EXPECT_DOUBLE_EQ(static_cast<double>(s.scale) * 1e7 / s.rate, static_cast<double>(frameMs * 10000));
    ASSERT_EQ(s.packets.size(), spec.chunks.size());
    for (size_t i = 0; i < s.packets.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(std::string(s.packets[i].bytes.begin(), s.packets[i].bytes.end()), spec.chunks[i].payload);
    }

    const plat::riffwalk::ProbeResult probe = plat::riffwalk::Ffprobe(avi);
    ASSERT_TRUE(probe.available) << "ffprobe is missing";
    EXPECT_EQ(probe.ErrorsBesidesUnknownCodec(), "");
    ASSERT_FALSE(probe.streams.empty());
    EXPECT_EQ(probe.streams[0].fields.at("codec_tag_string"), "VOK1");
    std::vector<uint64_t> sizes;
    for (const auto& p : probe.packets)
      if (p.stream == 0) sizes.push_back(p.size);
    EXPECT_EQ(sizes, std::vector<uint64_t>(c.payloads.begin(), c.payloads.end()));

    if (c.sound) {
      // Wine 8's AVI Mux takes no audio stream (its input refuses FORMAT_WaveFormatEx with
      // E_NOTIMPL, which ConnectDirect reports as VFW_E_NO_ACCEPTABLE_TYPES), so the probe
      // reports the refusal and writes the video alone. Where a
      // Wine takes it, the sound's bytes must be the WAV's data.
      const auto audio = LinesStartingWith(r.out, "AUDIO ");
      ASSERT_EQ(audio.size(), 1u) << r.out;
      if (audio[0] == "AUDIO connected") {
        const int a = info.FirstAudio();
        ASSERT_GE(a, 0) << info.Report();
        std::string bytes;
        for (const auto& p : info.streams[a].packets) bytes.append(p.bytes.begin(), p.bytes.end());
        EXPECT_EQ(bytes, wav.substr(44));
      } else {
        EXPECT_EQ(audio[0].rfind("AUDIO refused by the mux ", 0), 0u) << audio[0];
        EXPECT_EQ(info.FirstAudio(), -1);
      }
    }
  }
}

// The filter's property page on user32, on a private X server: the pin names it, its title and
// size come from the module's resources (the size is the dialog's as shown), typing the movie's
// path makes it dirty and tells the site, and applying loads the movie into the filter.
TEST_F(Wine, PropertyPageShowsItsDialogAndLoadsTheTypedMovie) {
  ui_testing::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.why();
  rig_->SetDisplay(x.display());
  ASSERT_EQ(rig_->Wine({"regsvr32", "/s", "tsvoksrc.ax"}).status, 0);
  zmvgen::MovieSpec spec;
  spec.chunks = zmvgen::Frames(3, 100);
  ASSERT_TRUE(zmvgen::WriteFile(rig_->app() + "/typed.zmv", zmvgen::Build(spec).bytes));

  const RunResult r = rig_->Wine({"wineprobe.exe", "page", "typed.zmv"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::istringstream in(r.out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  for (const char* e :
       {"PAGES {B394704A-5B01-4053-9E12-C0CCFA79EB7C}", "DIRTY 1 notices=1", "APPLY 0x00000000", "LOADED 1", "CLEAN 1"})
    EXPECT_TRUE(Contains(lines, e)) << e << "\n" << r.out;
  const auto info = LinesStartingWith(r.out, "PAGEINFO ");
  const auto dialog = LinesStartingWith(r.out, "DIALOG ");
  ASSERT_EQ(info.size(), 1u) << r.out;
  ASSERT_EQ(dialog.size(), 1u) << r.out;
  const std::string size = dialog[0].substr(std::string("DIALOG ").size());
  EXPECT_EQ(info[0], "PAGEINFO title=Tessary Vok Source Filter " + size);
  const auto fields = LinesStartingWith(r.out, "FIELD ");
  bool edit = false, label = false;
  for (const auto& f : fields) {
    edit = edit || f.rfind("FIELD id=1007 class=Edit ", 0) == 0;
    label = label || f.find("class=Static text=File Path: ") != std::string::npos;
  }
  EXPECT_TRUE(edit && label) << r.out;
}

// --- the converter ---------------------------------------------------------------------------

constexpr char kBanner[] =
    "ZMV File to AVI Converter Version 1.0\n"
    "Copyright (C) Tessary. All rights reserved.\n"
    "\n";
constexpr char kUsage[] =
    "Usage: movrin <Input File> <Output File>\n"
    "  Input File - The .ZMV file to be converted\n"
    "  Output File - The name of the output AVI file\n"
    "Example: movrin c:\\temp\\1.zmv c:\\videos\\1.avi\n";

TEST_F(Wine, ConverterPrintsItsBannerAndUsage) {
  const RunResult r = rig_->Wine({"movrin.exe"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Crlf(std::string(kBanner) + kUsage));
}

// Wine 8's capture graph builder does not implement SetOutputFileName: the converter reaches
// it, says so with its own message and ends with status 1, leaving no file behind. (On
// Windows the same program goes on and converts.)
TEST_F(Wine, ConverterReachesTheCaptureGraphBuilderAndReportsItsOutputFailure) {
  ASSERT_EQ(rig_->Wine({"regsvr32", "/s", "tsvoksrc.ax"}).status, 0);
  zmvgen::MovieSpec spec;
  spec.chunks = zmvgen::Frames(5, 700);
  ASSERT_TRUE(zmvgen::WriteFile(rig_->app() + "/party.zmv", zmvgen::Build(spec).bytes));
  const RunResult r = rig_->Wine({"movrin.exe", "party.zmv", "party.avi"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Crlf(kBanner));
  EXPECT_EQ(r.err, Crlf("Cannot set output file\n"));
  EXPECT_FALSE(Exists(rig_->app() + "/party.avi"));
}

// --- the installer -----------------------------------------------------------------------------

TEST_F(Wine, InstallerInstallsTheInfThroughRundll32AndAdvpack) {
  const RunResult r = rig_->Wine({"vokinst.exe"});
  EXPECT_EQ(r.status, 1);  // in every case
  rig_->WaitForPrefix();   // RUNDLL32 is started and not awaited
  struct Entry {
    const char* key;
    const char* name;
    const char* data;
  };
  const Entry entries[] = {
      {"HKCR\\.zmv", "Content Type", "video/x-zmv"},
      {"HKCR\\.zmv", "PerceivedType", "video"},
      {"HKCR\\.zau", "Content Type", "audio/x-zau"},
      {"HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32", "vidc.vok0", "vokcodec.txt"},
      {"HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32", "vidc.vok1", "vokcodec.txt"},
      {"HKLM\\System\\CurrentControlSet\\Control\\MediaResources\\icm\\vidc.vok1", "FriendlyName", "Vok VOK1"},
  };
  for (const Entry& e : entries) {
    SCOPED_TRACE(std::string(e.key) + " " + e.name);
    std::map<std::string, std::string> values;
    ASSERT_TRUE(rig_->Query(e.key, values));
    EXPECT_EQ(values[e.name], e.data);
  }
  // The driver file it lists, copied into the system directory.
  EXPECT_EQ(ReadFile(rig_->prefix() + "/drive_c/windows/system32/vokcodec.txt"),
            ReadFile(rig_->app() + "/vokcodec.txt"));
}

// Without an INF file beside it, the installer's message box, seen on a private X server:
// Wine's message-box trace gives its text, the window its title; OK ends the program.
TEST_F(Wine, InstallerWithoutAnInfShowsItsErrorBox) {
  ui_testing::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.why();
  const std::string xdotool = plat::riffwalk::FindProgram("xdotool");
  ASSERT_FALSE(xdotool.empty()) << "xdotool is not installed";
  rig_->SetDisplay(x.display());
  fs::remove(rig_->app() + "/vokcodec.inf");

  RunResult result;
  std::atomic<bool> ended{false};
  std::thread program([&] {
    result = rig_->Wine({"vokinst.exe"}, {{"WINEDEBUG", "+msgbox"}}, 300);
    ended = true;
  });
  const std::string window = WaitForXWindow(x, xdotool, "Error Message");
  EXPECT_FALSE(window.empty()) << "no window titled \"Error Message\"";
  // Wine maps the box before its dialog takes keys: Return again until the program has ended.
  if (!window.empty()) {
    EXPECT_TRUE(PressUntil(x, xdotool, window, "Return", [&] { return ended.load(); })) << "Return did not end it";
  }
  program.join();
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("msgbox:MSGBOX_OnInit L\"Inf file not found.  \""), std::string::npos) << result.err;
}

// --- the front-end ----------------------------------------------------------------------------

constexpr char kWizardCaption[] = "OKR Camcorder: ZMV to AVI Converter";

// The wizard on user32 and gdi32 under Wine, on a private X server: a user's first start
// shows the first-run message, then the window with its caption and its controls at the
// places the layout gives them, steps two and three dimmed. The window is photographed beside
// the Linux build's (artifacts/wizard-start.png) as wizard-start-wine.png.
TEST_F(Wine, WizardShowsTheFirstRunMessageThenItsWindow) {
  ui_testing::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.why();
  const std::string xdotool = plat::riffwalk::FindProgram("xdotool");
  const std::string import = plat::riffwalk::FindProgram("import");
  ASSERT_FALSE(xdotool.empty() || import.empty()) << "xdotool or ImageMagick is not installed";
  rig_->SetDisplay(x.display());

  RunResult result;
  std::thread program([&] { result = rig_->Wine({"Movrin GUI.exe"}, {{"WINEDEBUG", "+msgbox"}}, 300); });
  const std::string firstRun = WaitForXWindow(x, xdotool, "First Run");
  EXPECT_FALSE(firstRun.empty()) << "no window titled \"First Run\"";
  if (!firstRun.empty()) {
    EXPECT_TRUE(PressUntil(x, xdotool, firstRun, "Return", [&] { return !Shown(x, xdotool, "First Run"); }))
        << "Return did not answer the first-run message";
  }

  const RunResult window = rig_->Wine({"wineprobe.exe", "window", kWizardCaption});
  const auto head = LinesStartingWith(window.out, "WINDOW ");
  std::string origin;
  if (head.size() == 1) {
    EXPECT_EQ(head[0].rfind("WINDOW client=481x343 origin=", 0), 0u) << head[0];
    EXPECT_NE(head[0].find(" visible=1"), std::string::npos) << head[0];
    const size_t at = head[0].find("origin=") + 7;
    origin = head[0].substr(at, head[0].find(' ', at) - at);
  }
  const auto controls = LinesStartingWith(window.out, "CONTROL ");
  const std::vector<std::string> expected = {
      "CONTROL class=Edit text= rect=56,112,377,133 enabled=1 visible=1",
      "CONTROL class=Edit text= rect=56,200,377,221 enabled=0 visible=1",
      "CONTROL class=Button text=Browse... rect=400,112,465,133 enabled=1 visible=1",
      "CONTROL class=Button text=Browse... rect=400,200,465,221 enabled=0 visible=1",
      "CONTROL class=Button text=Convert! rect=400,288,465,309 enabled=0 visible=1",
      "CONTROL class=MovrinPictureBox text= rect=0,0,481,64 enabled=1 visible=1",
  };
  for (const auto& e : expected) EXPECT_TRUE(Contains(controls, e)) << e << "\n" << window.out << window.err;
  // Labels grow to their captions, whose widths depend on the fonts: their places do not.
  for (const char* place :
       {"text=1 rect=8,64,", "text=2 rect=8,152,", "text=3 rect=8,240,", "text=Step One rect=56,72,",
        "text=Step Two rect=56,160,", "text=Step Three rect=56,248,",
        "text=Choose the location of the ZMV file to convert. rect=56,88,", "text=Version 1.1 rect=0,327,"}) {
    bool found = false;
    for (const auto& c : controls) found = found || c.find(place) != std::string::npos;
    EXPECT_TRUE(found) << place << "\n" << window.out;
  }

  if (!origin.empty()) {
    const std::string shots = testing_support::BinDir() + "/../artifacts";
    fs::create_directories(shots);
    const std::string screen = rig_->app() + "/screen.png", photo = shots + "/wizard-start-wine.png";
    const std::string crop =
        "481x343+" + origin.substr(0, origin.find(',')) + "+" + origin.substr(origin.find(',') + 1);
    const std::string convert = plat::riffwalk::FindProgram("convert");
    // Photographs the screen until the window has had its first paint: the banner's first row
    // (grey 164) and the window's own colour (grey 204) below the banner, three minutes at most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    int status = -1;
    std::string pixels;
    do {
      ui_testing::RunX(x, {import, "-window", "root", screen});
      ui_testing::RunX(x, {convert, screen, "-crop", crop, "+repage", photo}, &status);
      pixels = ui_testing::RunX(x, {convert, photo, "-format",
                                    "%[fx:int(255*p{470,0}.r+0.5)],%[fx:int(255*p{470,0}.g+0.5)] "
                                    "%[fx:int(255*p{470,100}.r+0.5)],%[fx:int(255*p{470,100}.b+0.5)]",
                                    "info:"});
      if (status == 0 && pixels == "164,164 204,204") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(status, 0) << "the photograph of the window";
    EXPECT_EQ(pixels, "164,164 204,204") << "the window was not painted";
  }

  rig_->EndPrefix();
  program.join();
  EXPECT_NE(result.err.find("msgbox:MSGBOX_OnInit L\"This is the first time the ZMV to AVI Converter GUI has been "
                            "loaded.\\r\\n\\r\\nIt will now install some required files."),
            std::string::npos)
      << result.err;
}

}  // namespace
