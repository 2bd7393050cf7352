// CBasePropertyPage's rules, on a small page over this program's own dialog and title
// resources (dialog_test.rc), and the property frame driving such a page without a display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialog_test_ids.h"
#include "testsupport.h"
#include "ui/property_frame.h"
#include "ui/property_page_base.h"

namespace {

// Pages and Counted objects append to this one list as they are called, so a test can compare the
// order of events across objects by comparing the whole vector. It lives outside them because the
// last entries are written while a page is being destroyed. SetUp empties it, and some tests empty
// it again just before the step they watch.
std::vector<std::string> g_log;

// A COM object that logs its references, for objects handed to pages and for sites.
class Counted : public IPropertyPageSite {
 public:
  explicit Counted(std::string name) : name_(std::move(name)) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
      *ppv = this;
      // A successful QueryInterface hands the caller a reference of its own, which it must
      // release.
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    // The out pointer is nulled before failing, so a caller never sees a stale one.
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  // Counts and logs but never deletes: these objects live on a test's stack, and refs can still be
  // read after the page is gone.
  STDMETHODIMP_(ULONG) Release() override {
    g_log.push_back(name_ + ".Release");
    return --refs;
  }
  STDMETHODIMP OnStatusChange(DWORD flags) override {
    if (flags & PROPPAGESTATUS_DIRTY) ++dirtyCalls;
    return S_OK;
  }
  STDMETHODIMP GetLocaleID(LCID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

  // Starts at 1 for the test's own reference, so a value of 2 means that one other holder exists.
  ULONG refs = 1;
  int dirtyCalls = 0;

 private:
  std::string name_;
};

// Logs each hook the base class calls and keeps what it was given, so the tests can check both the
// order and the arguments. The last Release deletes the page, so tests create it with new and do
// not touch it afterwards.
class TestPage : public CBasePropertyPage {
 public:
  // The AddRef gives the creating test a reference, which it gives back with page->Release().
  TestPage() : CBasePropertyPage("test page", nullptr, IDD_TEST_PAGE, IDS_TEST_TITLE) { AddRef(); }
  ~TestPage() override { g_log.push_back("~TestPage"); }

  HRESULT OnConnect(IUnknown* p) override {
    g_log.push_back("OnConnect");
    // Kept for comparison only, without a reference of its own.
    connected = p;
    return S_OK;
  }
  HRESULT OnDisconnect() override {
    g_log.push_back("OnDisconnect");
    return S_OK;
  }
  HRESULT OnActivate() override {
    // Notes whether m_hwnd is already a window, which shows that the dialog is created before this
    // hook runs.
    g_log.push_back(std::string("OnActivate ") + (IsWindow(m_hwnd) ? "with dialog" : "without dialog"));
    return S_OK;
  }
  HRESULT OnDeactivate() override {
    g_log.push_back("OnDeactivate");
    return S_OK;
  }
  HRESULT OnApplyChanges() override {
    g_log.push_back("OnApplyChanges");
    // Counts calls, failed ones included, since applyResult decides only what is returned.
    ++applied;
    return applyResult;
  }
  INT_PTR OnReceiveMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp) override {
    // Stored before any handling, so the first element is the first message that reached the page.
    messages.push_back(msg);
    // WM_COMMAND carries the notification code in the high word of wParam. A change in the edit
    // field marks the page dirty and tells the site, which is how a frame learns that there is
    // something to apply.
    if (msg == WM_COMMAND && HIWORD(wp) == EN_CHANGE) {
      m_bDirty = TRUE;
      // A page can be active without a site, as in the tests that call Activate directly.
      if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
      return TRUE;
    }
    return CBasePropertyPage::OnReceiveMessage(h, msg, wp, lp);
  }
  HWND dialog() const { return m_hwnd; }
  void SetDirty(bool d) { m_bDirty = d; }

  IUnknown* connected = nullptr;
  std::vector<UINT> messages;
  int applied = 0;
  HRESULT applyResult = S_OK;
};

class PropertyPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    // Keeps the headless mode from closing the visible frame by itself while a test works with it.
    plat::ui::SetDrivenByTest(true);
    // Placed at 0,0, so positions inside the frame equal screen positions in the checks.
    frame_ = CreateWindowExA(0, "STATIC", "Frame", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 600, 400, nullptr, nullptr,
                             nullptr, nullptr);
  }
  void TearDown() override {
    // Also removes a frame left up by a test that stopped early; its children go with it.
    for (HWND h : plat::ui::TopLevelWindows()) DestroyWindow(h);
  }
  testing_support::TempPrefix prefix_;
  HWND frame_ = nullptr;
};

TEST_F(PropertyPageTest, SetObjectsConnectsOneObjectAndDisconnectsNone) {
  auto* page = new TestPage;
  Counted object("object");
  // Two entries, so that a count of two can be tried with valid pointers.
  IUnknown* objects[] = {&object, &object};
  EXPECT_EQ(page->SetObjects(1, objects), S_OK);
  EXPECT_EQ(page->connected, &object);
  // A count of zero takes the connected object away again.
  EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
  EXPECT_EQ(page->SetObjects(2, objects), E_UNEXPECTED);
  IUnknown* none[] = {nullptr};
  EXPECT_EQ(page->SetObjects(1, none), E_POINTER);
  // The two refused calls reached neither hook, so the log holds just the one pair.
  EXPECT_EQ(g_log, (std::vector<std::string>{"OnConnect", "OnDisconnect"}));
  page->Release();
}

TEST_F(PropertyPageTest, ActivateMakesTheDialogAChildOfTheFrameThenCallsOnActivate) {
  auto* page = new TestPage;
  const RECT where = {10, 20, 400, 120};
  // Before activation there is no dialog to show, move or take down, so all three calls are
  // refused.
  EXPECT_EQ(page->Show(SW_SHOW), E_UNEXPECTED);
  EXPECT_EQ(page->Move(&where), E_UNEXPECTED);
  EXPECT_EQ(page->Deactivate(), E_UNEXPECTED);
  EXPECT_EQ(page->Activate(frame_, nullptr, TRUE), E_POINTER);
  ASSERT_EQ(page->Activate(frame_, &where, TRUE), S_OK);
  const HWND dlg = page->dialog();
  ASSERT_TRUE(IsWindow(dlg));
  EXPECT_EQ(GetParent(dlg), frame_);
  EXPECT_TRUE(IsWindowVisible(dlg));
  RECT r;
  // GetWindowRect gives screen positions, which match where because the frame lies at 0,0.
  GetWindowRect(dlg, &r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 400);
  EXPECT_EQ(g_log, (std::vector<std::string>{"OnActivate with dialog"}));
  ASSERT_FALSE(page->messages.empty());
  EXPECT_EQ(page->messages.front(), WM_INITDIALOG) << "nothing before WM_INITDIALOG reaches the page";
  // Starts as "x", so the empty result below shows that the control was found and read.
  char text[8] = "x";
  GetDlgItemTextA(dlg, IDC_TEST_PATH, text, sizeof text);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(page->Activate(frame_, &where, TRUE), E_UNEXPECTED) << "already active";
  // Of the show commands tried here, SW_SHOW and SW_HIDE are meant for a page, and minimizing is
  // turned down as a bad argument.
  EXPECT_EQ(page->Show(SW_MINIMIZE), E_INVALIDARG);
  EXPECT_EQ(page->Show(SW_HIDE), S_OK);
  EXPECT_FALSE(IsWindowVisible(dlg));

  ASSERT_EQ(page->Deactivate(), S_OK);
  // Deactivate destroys the dialog and does not merely hide it.
  EXPECT_FALSE(IsWindow(dlg));
  EXPECT_EQ(g_log.back(), "OnDeactivate");
  page->Release();
}

TEST_F(PropertyPageTest, PageInfoHasTheTitleStringAndTheDialogSize) {
  auto* page = new TestPage;
  PROPPAGEINFO info{};
  ASSERT_EQ(page->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::wstring(info.pszTitle), L"Test Page");
  SIZE size;
  // The null module name stands for this program, whose own resources hold the dialog template.
  ASSERT_TRUE(plat::ui::DialogTemplateSize(GetModuleHandleA(nullptr), IDD_TEST_PAGE, size));
  EXPECT_EQ(info.size.cx, size.cx);
  EXPECT_EQ(info.size.cy, size.cy);
  EXPECT_EQ(info.pszDocString, nullptr);
  // The title was allocated for the caller, who has to free it with the COM allocator.
  CoTaskMemFree(info.pszTitle);
  EXPECT_EQ(page->GetPageInfo(nullptr), E_POINTER);
  EXPECT_EQ(page->Help(L"x"), E_NOTIMPL);
  EXPECT_EQ(page->TranslateAccelerator(nullptr), E_NOTIMPL);
  page->Release();
}

TEST_F(PropertyPageTest, ApplyNeedsAnObjectAndASiteAndRunsOnlyWhenDirty) {
  struct Case {
    bool object, site, dirty;
    HRESULT onApply;
    HRESULT expected;
    int appliedCalls;
    bool dirtyAfter;
  } cases[] = {
      {false, true, true, S_OK, E_UNEXPECTED, 0, true}, {true, false, true, S_OK, E_UNEXPECTED, 0, true},
      {true, true, false, S_OK, S_OK, 0, false},        {true, true, true, S_OK, S_OK, 1, false},
      {true, true, true, S_FALSE, S_FALSE, 1, false},   {true, true, true, E_FAIL, E_FAIL, 1, true},
  };
  // The rows show the rules in turn: without an object or a site Apply is refused and the page
  // stays dirty; a clean page succeeds without calling the hook; S_FALSE is passed on and still
  // clears the dirty mark, while E_FAIL leaves it set.
  for (const Case& c : cases) {
    // A new page for each row, since the object, the site and the dirty mark would carry over.
    auto* page = new TestPage;
    Counted object("object"), site("site");
    IUnknown* objects[] = {&object};
    if (c.object) page->SetObjects(1, objects);
    if (c.site) page->SetPageSite(&site);
    page->SetDirty(c.dirty);
    page->applyResult = c.onApply;
    EXPECT_EQ(page->IsPageDirty(), c.dirty ? S_OK : S_FALSE);
    EXPECT_EQ(page->Apply(), c.expected);
    EXPECT_EQ(page->applied, c.appliedCalls);
    EXPECT_EQ(page->IsPageDirty(), c.dirtyAfter ? S_OK : S_FALSE);
    // Comes before object and site go out of scope, because the page may still call them while it
    // is torn down.
    page->Release();
  }
}

TEST_F(PropertyPageTest, TheLastReleaseDropsTheSiteAndTheObjectsFirst) {
  auto* page = new TestPage;
  Counted object("object"), site("site");
  IUnknown* objects[] = {&object};
  ASSERT_EQ(page->SetPageSite(&site), S_OK);
  EXPECT_EQ(page->SetPageSite(&site), E_UNEXPECTED) << "a site is already set";
  // One reference is the test's and one the page's; the refused second call added none.
  EXPECT_EQ(site.refs, 2u);
  page->SetObjects(1, objects);
  const RECT where = {0, 0, 100, 50};
  page->Activate(frame_, &where, TRUE);
  const HWND dlg = page->dialog();
  // From here the log covers the last Release alone.
  g_log.clear();
  page->Release();
  // The object has no Release entry, because neither SetObjects nor OnConnect left a reference on
  // it.
  EXPECT_EQ(g_log, (std::vector<std::string>{"site.Release", "OnDisconnect", "~TestPage"}));
  EXPECT_EQ(site.refs, 1u);
  EXPECT_FALSE(IsWindow(dlg)) << "a dialog left up goes with its page";
}

class PropertyFrameTest : public PropertyPageTest {
 protected:
  // Looks at direct children only and returns the first match, or null if there is none.
  HWND Named(HWND parent, const std::string& name) {
    for (HWND c : plat::ui::Children(parent)) {
      if (plat::ui::Name(c) == name) return c;
    }
    return nullptr;
  }
};

TEST_F(PropertyFrameTest, TheFrameShowsThePageAndAppliesWhatTheUserTyped) {
  auto* page = new TestPage;
  Counted object("object");
  IUnknown* objects[] = {&object};
  HWND frame = nullptr;
  // The frame builds its title from the caption given here, so "Vok" becomes "Vok Properties".
  ASSERT_EQ(plat::ui::CreatePropertyFrame(nullptr, 50, 60, L"Vok", 1, objects, {page}, &frame), S_OK);
  page->Release();  // the frame holds its own reference
  ASSERT_TRUE(IsWindow(frame));
  char title[64];
  GetWindowTextA(frame, title, sizeof title);
  EXPECT_STREQ(title, "Vok Properties");
  EXPECT_EQ(page->connected, &object);

  HWND tab = Named(frame, "tab(0)");
  ASSERT_NE(tab, nullptr);
  GetWindowTextA(tab, title, sizeof title);
  EXPECT_STREQ(title, "Test Page");
  HWND apply = Named(frame, "Apply");
  ASSERT_NE(apply, nullptr);
  EXPECT_FALSE(IsWindowEnabled(apply)) << "nothing to apply yet";

  const HWND dlg = page->dialog();
  ASSERT_TRUE(IsWindow(dlg));
  EXPECT_EQ(GetParent(dlg), frame);
  RECT r, fr;
  GetWindowRect(dlg, &r);
  GetWindowRect(frame, &fr);
  SIZE size;
  plat::ui::DialogTemplateSize(GetModuleHandleA(nullptr), IDD_TEST_PAGE, size);
  EXPECT_EQ(r.right - r.left, size.cx);
  EXPECT_EQ(r.bottom - r.top, size.cy);
  EXPECT_GE(r.top, fr.top + 22) << "below the tabs";

  // Each typed character sends EN_CHANGE to the page, which marks itself dirty and calls its site;
  // the frame then enables Apply.
  ASSERT_TRUE(plat::ui::TypeText(GetDlgItem(dlg, IDC_TEST_PATH), "C:\\a.zmv"));
  EXPECT_TRUE(IsWindowEnabled(apply));
  ASSERT_TRUE(plat::ui::Click(apply));
  // Eight characters were typed, but applying happens once, on the click.
  EXPECT_EQ(page->applied, 1);
  EXPECT_FALSE(IsWindowEnabled(apply));

  // From now on the page refuses to apply, so OK has to keep both the frame and the page's dirty
  // mark.
  page->applyResult = E_FAIL;
  plat::ui::TypeText(GetDlgItem(dlg, IDC_TEST_PATH), "x");
  ASSERT_TRUE(plat::ui::Click(Named(frame, "OK")));
  EXPECT_EQ(page->applied, 2);
  EXPECT_TRUE(IsWindow(frame)) << "a failed apply keeps the frame up";
  EXPECT_EQ(page->IsPageDirty(), S_OK);

  g_log.clear();
  ASSERT_TRUE(plat::ui::Click(Named(frame, "Cancel")));
  EXPECT_FALSE(IsWindow(frame));
  // Cancel applies nothing; the frame's reference was the last one.
  EXPECT_EQ(g_log, (std::vector<std::string>{"OnDeactivate", "OnDisconnect", "OnDisconnect", "~TestPage"}));
}

TEST_F(PropertyFrameTest, OkAppliesAndCloses) {
  auto* page = new TestPage;
  Counted object("object");
  IUnknown* objects[] = {&object};
  HWND frame = nullptr;
  ASSERT_EQ(plat::ui::CreatePropertyFrame(nullptr, 0, 0, L"Vok", 1, objects, {page}, &frame), S_OK);
  // Holds the page beyond the frame's closing, so that applied can still be read after the frame
  // has dropped its reference.
  page->AddRef();
  plat::ui::TypeText(GetDlgItem(page->dialog(), IDC_TEST_PATH), "y");
  ASSERT_TRUE(plat::ui::Click(Named(frame, "OK")));
  EXPECT_FALSE(IsWindow(frame));
  EXPECT_EQ(page->applied, 1);
  // Two releases: one for the AddRef above and one for the reference taken in the constructor.
  page->Release();
  page->Release();
}

}  // namespace
