// The filter's property page. Without a display: keystrokes, the site, what Apply hands
// LoadFile, the interface it holds across connections, the real pin's answers. On a private
// Xvfb display: proptool shows the page for the registered filter, the dialog's controls are
// where the template puts them in a screenshot, and a path typed and applied there loads the
// movie into the pin.
#include "vok_property_page.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "resource.h"
#include "testsupport.h"
#include "ui/property_frame.h"
#include "vok_source.h"
#include "vok_source_filter.h"
#include "xvfb.h"
#include "zmvgen.h"

namespace {

// Shared by all the fakes, so that the order of calls across two objects can be read from one
// list. SetUp empties it for each test.
std::vector<std::string> g_log;

// Stands in for the pin where a test must see what the page asks of it: the paths LoadFile
// receives, and the order of references and queries across two objects.
class FakeSource : public IVokSource {
 public:
  // With offersInterface false the object still answers for IUnknown but refuses IVokSource, like
  // a pin of some other filter.
  FakeSource(std::string name, bool offersInterface = true) : name_(std::move(name)), offers_(offersInterface) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IVokSource) {
      // Logged before the answer is decided, so a refused query appears in the log as well.
      g_log.push_back(name_ + ".QueryInterface(IVokSource)");
      if (!offers_) {
        *ppv = nullptr;
        return E_NOINTERFACE;
      }
    }
    if (riid == IID_IVokSource || riid == IID_IUnknown) {
      *ppv = static_cast<IVokSource*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  // Never deletes: the fakes are members of the fixture, and the count exists to be compared.
  // AddRef is not logged, which leaves queries and releases as the log's entries.
  STDMETHODIMP_(ULONG) Release() override {
    g_log.push_back(name_ + ".Release");
    return --refs;
  }
  STDMETHODIMP LoadFile(LPCWSTR path) override {
    // A null path is stored as a marker text, so it cannot be mistaken for the empty string that
    // an empty field produces.
    loaded.emplace_back(path ? path : L"(null)");
    return loadResult;
  }
  STDMETHODIMP GetAudioKind(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetMode(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP ExportAudio(LPCWSTR) override { return E_NOTIMPL; }

  // Starts at 1 for the fixture's own hold, so a page that keeps the interface brings it to 2.
  ULONG refs = 1;
  std::vector<std::wstring> loaded;
  HRESULT loadResult = S_OK;

 private:
  std::string name_;
  bool offers_;
};

// Counts how often the page reports itself dirty. Other status flags are accepted and ignored, and
// as with the fakes, reference counts never delete it.
class CountingSite : public IPropertyPageSite {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP OnStatusChange(DWORD flags) override {
    if (flags == PROPPAGESTATUS_DIRTY) ++dirty;
    return S_OK;
  }
  STDMETHODIMP GetLocaleID(LCID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }
  ULONG refs = 1;
  int dirty = 0;
};

// Plays the part of the property frame: it owns a window for the page to sit in, and hands the
// page its site, object and position. The page is driven through IPropertyPage, and its edit field
// through window messages.
class VokPropertyPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    plat::ui::SetDrivenByTest(true);
    // An ordinary visible window that serves as parent for the page's dialog; Edit later finds the
    // dialog among its children.
    frame_ = CreateWindowExA(0, "STATIC", "Frame", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 600, 300, nullptr, nullptr,
                             nullptr, nullptr);
    HRESULT hr = S_OK;
    CUnknown* unknown = CreateVokSourcePropertyPage(nullptr, &hr);
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(hr, S_OK);
    // Takes the first reference to the new page. Tests that release the page early set page_ to
    // null so that TearDown does not release it twice.
    ASSERT_EQ(unknown->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&page_)), S_OK);
  }
  void TearDown() override {
    // The page goes before the windows, while the site and the objects it may still refer to are
    // alive.
    if (page_) page_->Release();
    for (HWND h : plat::ui::TopLevelWindows()) DestroyWindow(h);
  }
  // Site, object and an active dialog: the state the frame puts the page in.
  void Open(IUnknown* object) {
    ASSERT_EQ(page_->SetPageSite(&site_), S_OK);
    IUnknown* objects[] = {object};
    ASSERT_EQ(page_->SetObjects(1, objects), S_OK);
    Activate();
  }
  void Activate() {
    // Left, top, right and bottom in the frame window: an area of 392 by 100 pixels starting at 8,
    // 34.
    const RECT where = {8, 34, 400, 134};
    ASSERT_EQ(page_->Activate(frame_, &where, TRUE), S_OK);
  }
  HWND Edit() {
    const auto dialogs = plat::ui::Children(frame_);
    // Takes the last child, the dialog of the latest activation, and gives null when the page has
    // none.
    return dialogs.empty() ? nullptr : GetDlgItem(dialogs.back(), IDC_VOKSOURCE_FILE_PATH);
  }
  std::string EditText() {
    // Larger than the longest text typed in these tests, 300 characters, so the reading itself
    // never cuts anything off.
    char buf[512] = "";
    GetWindowTextA(Edit(), buf, sizeof buf);
    return buf;
  }
  // Creates a real filter and finds its output pin. Both come back with a reference that the
  // caller must release, and the page has to let go of the pin before that.
  IBaseFilter* RealFilter(IPin** pin) {
    HRESULT hr = S_OK;
    CUnknown* unknown = VokSourceFilter::CreateInstance(nullptr, &hr);
    IBaseFilter* filter = nullptr;
    EXPECT_EQ(unknown->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
    EXPECT_EQ(filter->FindPin(L"Output", pin), S_OK);
    return filter;
  }

  testing_support::TempPrefix prefix_;
  testing_support::TempDir dir_;
  HWND frame_ = nullptr;
  // Outlive the page, which may hold them until TearDown.
  CountingSite site_;
  FakeSource a_{"A"}, b_{"B"}, refuses_{"R", false};
  IPropertyPage* page_ = nullptr;
};

TEST_F(VokPropertyPageTest, EveryKeystrokeMarksThePageDirtyAndTellsTheSite) {
  Open(&a_);
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  EXPECT_EQ(EditText(), "") << "the field starts empty";
  ASSERT_TRUE(plat::ui::TypeText(Edit(), "C"));
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  EXPECT_EQ(site_.dirty, 1);
  // Three characters in one call: each is a change of its own, which takes the count from 1 to 4.
  ASSERT_TRUE(plat::ui::TypeText(Edit(), ":\\a"));
  EXPECT_EQ(site_.dirty, 4) << "each change tells the site, not only the first";
}

TEST_F(VokPropertyPageTest, ApplyHandsLoadFileAtMost249Characters) {
  Open(&a_);
  std::string path = "C:\\";
  // Fills the path up to 300 characters with a repeating alphabet, so that a cut at the wrong
  // place would give a different string.
  for (int i = 0; path.size() < 300; ++i) path += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(plat::ui::TypeText(Edit(), path));
  EXPECT_EQ(page_->Apply(), S_OK);
  ASSERT_EQ(a_.loaded.size(), 1u);
  // With its terminator the path takes 250 characters. The cut is silent: Apply returns S_OK and
  // the page becomes clean, even though the rest of the text was not passed on.
  EXPECT_EQ(a_.loaded[0], plat::Widen(path.substr(0, 249)));
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
}

TEST_F(VokPropertyPageTest, ApplyingACleanPageLoadsNothing) {
  Open(&a_);
  EXPECT_EQ(page_->Apply(), S_OK);
  EXPECT_TRUE(a_.loaded.empty());
  plat::ui::TypeText(Edit(), "a");
  // Character 8 is the backspace. The field is empty again, but the page counts changes and does
  // not compare the text, so it stays dirty and Apply goes through.
  SendMessageA(Edit(), WM_CHAR, 8, 0);  // and rubbed out again: still a change
  EXPECT_EQ(page_->Apply(), S_OK);
  ASSERT_EQ(a_.loaded.size(), 1u);
  EXPECT_EQ(a_.loaded[0], L"") << "an empty field is passed on as it is";
  // The successful Apply cleared the dirty mark, so this one returns S_OK without calling LoadFile
  // again.
  EXPECT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(a_.loaded.size(), 1u);
}

TEST_F(VokPropertyPageTest, ASecondObjectReleasesTheFirstInterfaceBeforeAskingTheSecond) {
  IUnknown* first[] = {&a_};
  IUnknown* second[] = {&b_};
  ASSERT_EQ(page_->SetObjects(1, first), S_OK);
  // One reference is the fixture's, the other is held by the page.
  EXPECT_EQ(a_.refs, 2u);
  ASSERT_EQ(page_->SetObjects(1, second), S_OK);
  // The release of the first interface stands before the query to the second, so the page never
  // holds two at a time.
  EXPECT_EQ(g_log,
            (std::vector<std::string>{"A.QueryInterface(IVokSource)", "A.Release", "B.QueryInterface(IVokSource)"}));
  EXPECT_EQ(a_.refs, 1u);
  EXPECT_EQ(b_.refs, 2u);
}

TEST_F(VokPropertyPageTest, DisconnectingKeepsTheInterfaceUntilThePageGoes) {
  IUnknown* objects[] = {&a_};
  ASSERT_EQ(page_->SetObjects(1, objects), S_OK);
  // A count of zero is how a property frame disconnects a page. This page keeps what it had, and
  // the interface is given back when the page itself is destroyed.
  ASSERT_EQ(page_->SetObjects(0, nullptr), S_OK);
  EXPECT_EQ(a_.refs, 2u);
  page_->Release();
  page_ = nullptr;
  EXPECT_EQ(a_.refs, 1u);
}

TEST_F(VokPropertyPageTest, WithoutTheInterfaceOrTheDialogApplyFails) {
  ASSERT_EQ(page_->SetPageSite(&site_), S_OK);
  IUnknown* objects[] = {&refuses_};
  // The refusal also leaves the page without an interface, yet it can still be activated and typed
  // into.
  EXPECT_EQ(page_->SetObjects(1, objects), E_NOINTERFACE) << "the object's failure comes back";
  Activate();
  ASSERT_TRUE(plat::ui::TypeText(Edit(), "C:\\a.zmv"));
  EXPECT_EQ(page_->Apply(), E_UNEXPECTED);
  // A failed Apply leaves the mark set, so the user can try again.
  EXPECT_EQ(page_->IsPageDirty(), S_OK);

  IUnknown* other[] = {&a_};
  // The other half of the condition: now the interface is there, but after Deactivate there is no
  // field to read a path from.
  ASSERT_EQ(page_->SetObjects(1, other), S_OK);
  ASSERT_EQ(page_->Deactivate(), S_OK);
  EXPECT_EQ(page_->Apply(), E_UNEXPECTED) << "the dialog is gone";
  EXPECT_TRUE(a_.loaded.empty());
}

TEST_F(VokPropertyPageTest, AFailedLoadKeepsThePageDirtyWithTheText) {
  IPin* pin = nullptr;
  IBaseFilter* filter = RealFilter(&pin);
  Open(pin);
  const std::string missing = "C:\\no\\such\\movie.zmv";
  ASSERT_TRUE(plat::ui::TypeText(Edit(), missing));
  // The code is the real pin's answer from LoadFile, passed through by Apply.
  EXPECT_EQ(page_->Apply(), E_FAIL);
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  EXPECT_EQ(EditText(), missing);
  // The page holds an interface of the pin, whose references count on the filter, so it is
  // released before the pin and the filter.
  page_->Release();
  page_ = nullptr;
  pin->Release();
  filter->Release();
}

TEST_F(VokPropertyPageTest, ApplyingAMovieLoadsItIntoThePin) {
  // Maps drive D: to the temporary directory, so a path typed in Windows form leads to the file
  // written below.
  prefix_.AddDrive('d', dir_.path());
  zmvgen::MovieSpec spec;
  spec.chunks = zmvgen::Frames(3, 100);
  spec.width = 176;
  spec.height = 144;
  ASSERT_TRUE(zmvgen::WriteFile(dir_ / "party.zmv", zmvgen::Build(spec).bytes));
  IPin* pin = nullptr;
  IBaseFilter* filter = RealFilter(&pin);
  Open(pin);
  ASSERT_TRUE(plat::ui::TypeText(Edit(), "D:\\party.zmv"));
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(pin->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  ULONG got = 0;
  ASSERT_EQ(types->Next(1, &mt, &got), S_OK);
  // VOK1, because loading a file puts the pin in mode 2.
  EXPECT_EQ(FourCCFromMediaSubtype(mt->subtype), MAKEFOURCC('V', 'O', 'K', '1'));
  // Makes sure the block is large enough before it is read as a VIDEOINFOHEADER.
  ASSERT_GE(mt->cbFormat, sizeof(VIDEOINFOHEADER));
  EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader.biWidth, 176);
  DeleteMediaType(mt);
  types->Release();
  page_->Release();
  page_ = nullptr;
  pin->Release();
  filter->Release();
}

TEST_F(VokPropertyPageTest, PageInfoAndAFreshFieldOnEveryActivation) {
  PROPPAGEINFO info{};
  ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::wstring(info.pszTitle), L"Tessary Vok Source Filter");
  SIZE size{};
  // The expected size is worked out from the dialog template itself, so the assertion holds when
  // the template or the font's measures change.
  ASSERT_TRUE(plat::ui::DialogTemplateSize(ModuleInstance(), IDD_VOKSOURCE_PAGE, size));
  EXPECT_EQ(info.size.cx, size.cx);
  EXPECT_EQ(info.size.cy, size.cy);
  // The title string was allocated for the caller, who has to free it.
  CoTaskMemFree(info.pszTitle);
  EXPECT_EQ(page_->Help(nullptr), E_NOTIMPL);
  EXPECT_EQ(page_->TranslateAccelerator(nullptr), E_NOTIMPL);

  Open(&a_);
  plat::ui::TypeText(Edit(), "C:\\a.zmv");
  ASSERT_EQ(page_->Deactivate(), S_OK);
  // Deactivate does away with the dialog and this call builds another. The text typed before is
  // not carried over, even though it was never applied.
  Activate();
  EXPECT_EQ(EditText(), "");
}

// --- on a real display ---------------------------------------------------------------------------

std::string Tool(const std::string& name) { return ui_testing::FindProgram(name); }

// The smallest and largest grey level (0..255) of a region of a screenshot.
std::pair<int, int> GreyRange(const ui_testing::Xvfb& x, const std::string& shot, int left, int top, int w, int h) {
  // The geometry form ImageMagick expects, width x height + left + top, in pixels of the
  // screenshot.
  const std::string crop =
      std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(left) + "+" + std::to_string(top);
  // The crop leaves the old canvas offset behind, which +repage removes. The two fx terms scale
  // the darkest and lightest values from 0..1 to 0..255 and print them as one line.
  const std::string out = ui_testing::RunX(x, {Tool("convert"), shot, "-crop", crop, "+repage", "-colorspace", "Gray",
                                               "-format", "%[fx:round(minima*255)] %[fx:round(maxima*255)]", "info:"});
  // Both stay at -1, which is no grey level, when the tool's output cannot be read.
  int lo = -1, hi = -1;
  std::sscanf(out.c_str(), "%d %d", &lo, &hi);
  return {lo, hi};
}

// Registers the build's module in the current prefix, as regsvr32 would.
HRESULT RegisterModule(const std::string& module) {
  HMODULE m = LoadLibraryA(module.c_str());
  if (!m) return E_FAIL;
  // The entry point is looked up by name, so a module without it gives E_FAIL and not a call
  // through null.
  auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(m, "DllRegisterServer"));
  return reg ? reg() : E_FAIL;
}

TEST(VokPropertyPageDisplayTest, ProptoolShowsThePageAndApplyingThereLoadsTheMovie) {
  ui_testing::Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.why();
  for (const char* t : {"xdotool", "import", "convert"}) ASSERT_FALSE(Tool(t).empty()) << t << " is not installed";
  const std::string proptool = testing_support::BinDir() + "/proptool";
  const std::string module = testing_support::BinDir() + "/tsvoksrc.ax";
  ASSERT_TRUE(testing_support::Exists(proptool)) << proptool;
  ASSERT_TRUE(testing_support::Exists(module)) << module;

  testing_support::TempPrefix prefix;
  testing_support::TempDir dir;
  prefix.AddDrive('d', dir.path());
  zmvgen::MovieSpec spec;
  spec.chunks = zmvgen::Frames(3, 100);
  ASSERT_TRUE(zmvgen::WriteFile(dir / "party.zmv", zmvgen::Build(spec).bytes));
  ASSERT_EQ(RegisterModule(module), S_OK);

  auto env = prefix.Env();
  env["DISPLAY"] = xvfb.display();
  env["MOVRIN_UI"] = "fltk";
  testing_support::RunResult result;
  // proptool stays open until its dialog is closed, so it runs on a thread of its own while this
  // one works the dialog. result belongs to that thread until the join.
  std::thread tool([&] { result = testing_support::Run({proptool, plat::GuidToString(CLSID_VokSource)}, env, 300); });

  // With --sync the search waits for the window to appear, so no separate delay is needed after
  // starting the tool.
  std::string id =
      ui_testing::RunX(xvfb, {Tool("xdotool"), "search", "--sync", "--onlyvisible", "--name", "^Output Properties$"});
  // The search may print several ids, one per line; the first is used.
  id = id.substr(0, id.find('\n'));
  ASSERT_FALSE(id.empty());
  const std::string shot = testing_support::BinDir() + "/../tmp/vok_property_page.png";

  using Layout = plat::ui::FrameLayout;
  const plat::ui::BaseUnits u = plat::ui::FontBaseUnits("MS Sans Serif", 8);
  // Turns dialog units into pixels: a unit is a quarter of the font's base width across and an
  // eighth of its height down, rounded to the nearest. With a base width of 6, 69 units are (414 +
  // 2) / 4 = 104 pixels. X and Y add the page's origin, W and H are plain lengths.
  auto X = [&](int du) { return Layout::kPageLeft + (du * u.cx + 2) / 4; };
  auto Y = [&](int du) { return Layout::kPageTop + (du * u.cy + 4) / 8; };
  auto W = [&](int du) { return (du * u.cx + 2) / 4; };
  auto H = [&](int du) { return (du * u.cy + 4) / 8; };
  // Screenshots until the page is drawn as its template says (it may be mapped before it is
  // drawn), two minutes at most.
  std::pair<int, int> inside, left, label, aboveLabel;
  testing_support::WaitUntil(
      [&] {
        ui_testing::RunX(xvfb, {Tool("import"), "-window", id, shot});
        // The edit field, 69,11 171x14: white inside its sunken border, the dialog's face
        // outside (inset past the border and the text cursor at the field's left end).
        inside = GreyRange(xvfb, shot, X(69) + 10, Y(11) + 4, W(171) - 14, H(14) - 8);
        left = GreyRange(xvfb, shot, X(69) - 6, Y(11) + 2, 4, H(14) - 4);
        // "File Path:", 15,14 30x8: dark text in its place, nothing dark just above the
        // dialog's first line of text.
        label = GreyRange(xvfb, shot, X(15), Y(14), W(30), H(8));
        aboveLabel = GreyRange(xvfb, shot, X(15), Y(0) + 1, W(30), H(10) - 2);
        // Taken together these place the field and the label: white inside, not white just left of
        // it, dark text where the label belongs and none above. The values live outside the
        // lambda, so the expectations below judge the last screenshot.
        return inside.first == 255 && left.second < 255 && label.first < 100 && aboveLabel.first > 200;
      },
      testing_support::kPatience, std::chrono::milliseconds(100));
  EXPECT_EQ(inside.first, 255) << "the edit field is not where the template puts it";
  EXPECT_LT(left.second, 255) << "something white left of the edit field";
  EXPECT_LT(label.first, 100) << "no text where the template puts \"File Path:\"";
  EXPECT_GT(aboveLabel.first, 200);

  // Type the movie's path into the field, Apply, then OK.
  const SIZE page = {W(260), H(59)};
  // The frame is as wide as its widest part: the page, the row of three buttons with two gaps, or
  // the tab, with a margin on both sides. The buttons are placed from this width, so a wrong value
  // would send the clicks astray.
  const int width = std::max({static_cast<int>(page.cx) + 2 * Layout::kMargin,
                              3 * Layout::kButtonWidth + 2 * Layout::kButtonGap + 2 * Layout::kMargin,
                              Layout::kTabWidth + 2 * Layout::kMargin});
  const int buttonsY = Layout::ButtonsTop(page.cy) + Layout::kButtonHeight / 2;
  // Coordinates are relative to the dialog's window, so its position on the display does not
  // matter.
  auto click = [&](int cx, int cy) {
    ui_testing::RunX(
        xvfb, {Tool("xdotool"), "mousemove", "--window", id, std::to_string(cx), std::to_string(cy), "click", "1"});
  };
  // A click in the middle of the field gives it the focus; without that the typed text would go
  // elsewhere.
  click(X(69) + W(171) / 2, Y(11) + H(14) / 2);
  ui_testing::RunX(xvfb, {Tool("xdotool"), "type", "D:\\party.zmv"});
  // Button 2 is Apply and button 0 is OK.
  click(Layout::ButtonLeft(width, 2) + Layout::kButtonWidth / 2, buttonsY);
  click(Layout::ButtonLeft(width, 0) + Layout::kButtonWidth / 2, buttonsY);
  // Clicking OK closes the dialog and ends the tool. The output may be read only after this.
  tool.join();
  ASSERT_EQ(result.status, 0) << result.err;
  // The two lines show the pin before and after the dialog, so they prove that the path reached
  // the real filter. The generator's default picture is 160 by 120.
  EXPECT_EQ(result.out, "before Output: no media type\nafter Output: VOK1 160x120\n");
}

// After an Apply that fails (a movie that does not exist) the field is still drawn with what
// was typed, and the tab shows the page's whole title. The screenshots are kept in artifacts.
TEST(VokPropertyPageDisplayTest, AFailedApplyKeepsTheFieldDrawnAndTheTabShowsTheWholeTitle) {
  ui_testing::Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.why();
  for (const char* t : {"xdotool", "import", "convert"}) ASSERT_FALSE(Tool(t).empty()) << t << " is not installed";
  testing_support::TempPrefix prefix;
  ASSERT_EQ(RegisterModule(testing_support::BinDir() + "/tsvoksrc.ax"), S_OK);
  auto env = prefix.Env();
  env["DISPLAY"] = xvfb.display();
  env["MOVRIN_UI"] = "fltk";
  testing_support::RunResult result;
  std::thread tool([&] {
    result =
        testing_support::Run({testing_support::BinDir() + "/proptool", plat::GuidToString(CLSID_VokSource)}, env, 300);
  });
  std::string id =
      ui_testing::RunX(xvfb, {Tool("xdotool"), "search", "--sync", "--onlyvisible", "--name", "^Output Properties$"});
  id = id.substr(0, id.find('\n'));
  ASSERT_FALSE(id.empty());
  const std::string artifacts = testing_support::BinDir() + "/../artifacts";
  std::filesystem::create_directories(artifacts);

  using Layout = plat::ui::FrameLayout;
  const plat::ui::BaseUnits u = plat::ui::FontBaseUnits("MS Sans Serif", 8);
  auto X = [&](int du) { return Layout::kPageLeft + (du * u.cx + 2) / 4; };
  auto Y = [&](int du) { return Layout::kPageTop + (du * u.cy + 4) / 8; };
  auto W = [&](int du) { return (du * u.cx + 2) / 4; };
  auto H = [&](int du) { return (du * u.cy + 4) / 8; };
  // Lets the calls name a tool by its short name: the full path is inserted in front and the short
  // name, now second, is removed.
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), Tool(args[0]));
    args.erase(args.begin() + 1);
    return ui_testing::RunX(xvfb, args);
  };
  run({"xdotool", "mousemove", "--window", id, std::to_string(X(69) + W(171) / 2), std::to_string(Y(11) + H(14) / 2),
       "click", "1"});
  // No movie of this name is written and no drive is added to the prefix, so the load has to fail.
  run({"xdotool", "type", "D:\\nothing.zmv"});
  const int width =
      std::max({W(260) + 2 * Layout::kMargin, 3 * Layout::kButtonWidth + 2 * Layout::kButtonGap + 2 * Layout::kMargin});
  const int buttonsY = Layout::ButtonsTop(H(59)) + Layout::kButtonHeight / 2;
  run({"xdotool", "mousemove", "--window", id, std::to_string(Layout::ButtonLeft(width, 2) + Layout::kButtonWidth / 2),
       std::to_string(buttonsY), "click", "1"});
  const std::string shot = artifacts + "/property-page-failed-apply.png";
  // The field: white beside its text, and the text dark, once the page has drawn what was
  // typed and answered Apply (screenshots until then, two minutes at most).
  std::pair<int, int> field;
  testing_support::WaitUntil(
      [&] {
        run({"import", "-window", id, shot});
        // Covers nearly the whole field, text included, so one region must contain both extremes:
        // dark for the letters and pure white for the background.
        field = GreyRange(xvfb, shot, X(69) + 2, Y(11) + 2, W(171) - 4, H(14) - 4);
        return field.first < 100 && field.second == 255;
      },
      testing_support::kPatience, std::chrono::milliseconds(100));
  EXPECT_LT(field.first, 100) << "the typed text is not drawn";
  EXPECT_EQ(field.second, 255) << "the field is not drawn";
  // A strip 20 pixels wide that ends 10 pixels before the field's right edge. The short text does
  // not reach it, so its darkest pixel must be white.
  const auto right = GreyRange(xvfb, shot, X(69) + W(171) - 30, Y(11) + 3, 20, H(14) - 6);
  EXPECT_EQ(right.first, 255) << "the field's white is not drawn past its text";
  // The tab is wider than the least width when its title needs it: its right border lies past it.
  const auto past =
      GreyRange(xvfb, shot, Layout::kMargin + Layout::kTabWidth + 2, Layout::kMargin + 2, 30, Layout::kTabHeight - 4);
  // The strip begins 2 pixels beyond the tab's least width and is 30 wide. A tab of just that
  // width would leave it plain, while a wider one puts its title or border there.
  EXPECT_LT(past.first, 200) << "nothing of the tab past its least width";

  // Closes the dialog without applying again, so the output below reflects the one failed attempt.
  run({"xdotool", "key", "--window", id, "Escape"});  // Cancel
  tool.join();
  EXPECT_EQ(result.status, 0) << result.err;
  // The same answer before and after: the failed load left the pin without a media type.
  EXPECT_EQ(result.out, "before Output: no media type\nafter Output: no media type\n");
}

}  // namespace
