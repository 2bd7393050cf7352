// Dialogs from the RT_DIALOG resources of this test program (dialog_test.rc, compiled by the
// resource compiler): controls at the positions their dialog units convert to, the messages
// the dialog procedure sees, the dialog-item calls, and the modal loop without a display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dialog_test_ids.h"
#include "testsupport.h"
#include "ui/ui.h"
#include "windows.h"

namespace {

struct DlgEvent {
  UINT msg;
  WPARAM wp;
  LPARAM lp;
};
std::vector<DlgEvent> g_seen;
bool g_endOnCancel = true;

INT_PTR CALLBACK TestDlgProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  g_seen.push_back({msg, wp, lp});
  if (msg == WM_INITDIALOG) return TRUE;
  if (msg == WM_COMMAND) {
    if (LOWORD(wp) == IDCANCEL && g_endOnCancel) EndDialog(h, IDCANCEL);
    if (LOWORD(wp) == IDOK) EndDialog(h, IDOK);
    return TRUE;
  }
  return FALSE;
}

INT_PTR CALLBACK EndAtOnce(HWND h, UINT msg, WPARAM, LPARAM) {
  if (msg == WM_INITDIALOG) {
    EndDialog(h, 5);
    return TRUE;
  }
  return FALSE;
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    g_endOnCancel = true;
    plat::ui::SetDrivenByTest(true);
    frame_ = CreateWindowExA(0, "STATIC", "Frame", WS_OVERLAPPED | WS_VISIBLE, 300, 200, 600, 400, nullptr, nullptr,
                             nullptr, nullptr);
  }
  void TearDown() override {
    for (HWND h : plat::ui::TopLevelWindows()) DestroyWindow(h);
    plat::ui::SetDrivenByTest(false);
  }
  static RECT RelativeTo(HWND h, HWND parent) {
    RECT r, p;
    GetWindowRect(h, &r);
    GetWindowRect(parent, &p);
    return {r.left - p.left, r.top - p.top, r.right - p.left, r.bottom - p.top};
  }
  static int X(int du, const plat::ui::BaseUnits& u) { return (du * u.cx + 2) / 4; }
  static int Y(int du, const plat::ui::BaseUnits& u) { return (du * u.cy + 4) / 8; }

  testing_support::TempPrefix prefix_;
  HINSTANCE self_ = GetModuleHandleA(nullptr);
  HWND frame_ = nullptr;
};

TEST_F(DialogTest, ControlsSitWhereTheTemplatesDialogUnitsPutThem) {
  const plat::ui::BaseUnits u = plat::ui::FontBaseUnits("MS Sans Serif", 8);
  // The substitute of an 8-point sans-serif face at 96 dots per inch.
  EXPECT_GE(u.cx, 5);
  EXPECT_LE(u.cx, 8);
  EXPECT_GE(u.cy, 12);
  EXPECT_LE(u.cy, 16);

  HWND dlg = CreateDialogParamA(self_, MAKEINTRESOURCEA(IDD_TEST_PAGE), frame_, TestDlgProc, 77);
  ASSERT_NE(dlg, nullptr) << GetLastError();
  EXPECT_EQ(GetParent(dlg), frame_);
  EXPECT_EQ(plat::ui::ClassName(dlg), "#32770");
  EXPECT_FALSE(IsWindowVisible(dlg)) << "the template has no WS_VISIBLE";
  RECT r;
  GetClientRect(dlg, &r);
  EXPECT_EQ(r.right, X(260, u));
  EXPECT_EQ(r.bottom, Y(59, u));
  SIZE size;
  ASSERT_TRUE(plat::ui::DialogTemplateSize(self_, IDD_TEST_PAGE, size));
  EXPECT_EQ(size.cx, X(260, u));
  EXPECT_EQ(size.cy, Y(59, u));

  struct Expect {
    int id;
    const char* cls;
    const char* text;
    int x, y, cx, cy;
    DWORD style;
  } items[] = {
      {IDC_TEST_PATH, "EDIT", "", 69, 11, 171, 14, 0x50810080},
      {-1, "STATIC", "File Path:", 15, 14, 30, 8, 0x50020000},
  };
  const auto children = plat::ui::Children(dlg);
  ASSERT_EQ(children.size(), 2u);
  for (size_t i = 0; i < std::size(items); ++i) {
    const Expect& e = items[i];
    HWND c = GetDlgItem(dlg, e.id);
    ASSERT_EQ(c, children[i]) << "template order is creation order";
    EXPECT_EQ(plat::ui::ClassName(c), e.cls);
    char text[64];
    GetWindowTextA(c, text, sizeof text);
    EXPECT_STREQ(text, e.text);
    const RECT rc = RelativeTo(c, dlg);
    EXPECT_EQ(rc.left, X(e.x, u)) << e.cls;
    EXPECT_EQ(rc.top, Y(e.y, u)) << e.cls;
    EXPECT_EQ(rc.right - rc.left, X(e.cx, u)) << e.cls;
    EXPECT_EQ(rc.bottom - rc.top, Y(e.cy, u)) << e.cls;
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrA(c, GWL_STYLE)), e.style) << e.cls;
    EXPECT_EQ(GetDlgCtrlID(c), e.id);
    EXPECT_EQ(plat::ui::GetFont(c).face, "MS Sans Serif");
  }
  RECT du = {69, 11, 240, 25};
  ASSERT_TRUE(MapDialogRect(dlg, &du));
  EXPECT_EQ(du.left, X(69, u));
  EXPECT_EQ(du.bottom, Y(25, u));
}

TEST_F(DialogTest, TheProcedureSeesTheFontThenInitDialogThenEveryChange) {
  HWND dlg = CreateDialogParamA(self_, MAKEINTRESOURCEA(IDD_TEST_PAGE), frame_, TestDlgProc, 77);
  ASSERT_NE(dlg, nullptr);
  HWND edit = GetDlgItem(dlg, IDC_TEST_PATH);
  ASSERT_GE(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].msg, WM_SETFONT);
  EXPECT_NE(g_seen[0].wp, 0u);
  EXPECT_EQ(g_seen[1].msg, WM_INITDIALOG);
  EXPECT_EQ(g_seen[1].wp, reinterpret_cast<WPARAM>(edit)) << "the first tab stop";
  EXPECT_EQ(g_seen[1].lp, 77);
  EXPECT_EQ(GetFocus(), edit);

  EXPECT_FALSE(plat::ui::TypeText(edit, "C:")) << "the dialog is not shown yet";
  ShowWindow(dlg, SW_SHOW);
  g_seen.clear();
  ASSERT_TRUE(plat::ui::TypeText(edit, "C:"));
  ASSERT_EQ(g_seen.size(), 2u);
  for (const DlgEvent& e : g_seen) {
    EXPECT_EQ(e.msg, WM_COMMAND);
    EXPECT_EQ(e.wp, MAKEWPARAM(IDC_TEST_PATH, EN_CHANGE));
  }
  char text[8];
  EXPECT_EQ(GetDlgItemTextA(dlg, IDC_TEST_PATH, text, sizeof text), 2u);
  EXPECT_STREQ(text, "C:");
  ASSERT_TRUE(SetDlgItemTextA(dlg, IDC_TEST_PATH, "D:\\x"));
  EXPECT_EQ(GetDlgItemTextA(dlg, 4242, text, sizeof text), 0u);
  EXPECT_FALSE(SetDlgItemTextA(dlg, 4242, "x"));

  g_seen.clear();
  g_endOnCancel = false;
  SendMessageA(dlg, WM_CLOSE, 0, 0);
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].msg, WM_CLOSE);
  EXPECT_EQ(g_seen[1].msg, WM_COMMAND);
  EXPECT_EQ(LOWORD(g_seen[1].wp), IDCANCEL) << "closing a dialog is its Cancel";
  EXPECT_TRUE(IsWindow(dlg)) << "a modeless dialog's procedure decides";
}

TEST_F(DialogTest, MissingOrMisplacedTemplatesGiveNoDialog) {
  EXPECT_EQ(CreateDialogParamA(self_, MAKEINTRESOURCEA(999), frame_, TestDlgProc, 0), nullptr);
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_EQ(CreateDialogParamA(self_, MAKEINTRESOURCEA(IDD_TEST_PAGE), nullptr, TestDlgProc, 0), nullptr)
      << "a child dialog needs a parent";
  SIZE s;
  EXPECT_FALSE(plat::ui::DialogTemplateSize(self_, 999, s));
}

TEST_F(DialogTest, AModalDialogWithoutADisplayIsClosedAsByTheUser) {
  ShowWindow(frame_, SW_HIDE);
  plat::ui::SetDrivenByTest(false);
  testing_support::TempDir dir;
  const std::string record = dir / "record.jsonl";
  setenv("MOVRIN_UI_RECORD", record.c_str(), 1);
  EXPECT_EQ(DialogBoxParamA(self_, MAKEINTRESOURCEA(IDD_TEST_MODAL), nullptr, TestDlgProc, 0), IDCANCEL);
  unsetenv("MOVRIN_UI_RECORD");
  EXPECT_EQ(testing_support::ReadFile(record),
            "{\"kind\":\"window\",\"title\":\"Confirm\",\"controls\":["
            "{\"name\":\"\",\"text\":\"OK\",\"enabled\":true,\"fore\":0},"
            "{\"name\":\"\",\"text\":\"Cancel\",\"enabled\":true,\"fore\":0}]}\n");

  g_endOnCancel = false;  // a dialog that ignores its Cancel still does not hold the program
  EXPECT_EQ(DialogBoxParamA(self_, MAKEINTRESOURCEA(IDD_TEST_MODAL), nullptr, TestDlgProc, 0), IDCANCEL);
  plat::ui::SetDrivenByTest(true);
  EXPECT_EQ(DialogBoxParamA(self_, MAKEINTRESOURCEA(IDD_TEST_MODAL), frame_, EndAtOnce, 0), 5);
  EXPECT_TRUE(IsWindowEnabled(frame_)) << "the owner is enabled again";
  EXPECT_EQ(plat::ui::TopLevelWindows().size(), 1u);
}

}  // namespace

namespace {

// A condensed face the host lacks is measured (and drawn) on a narrow face, not on the default
// sans-serif face, which is a third wider; a face the host has stays itself.
TEST(FontSubstitutes, AMissingCondensedFaceFallsToANarrowFace) {
  const auto condensed = plat::ui::FontBaseUnits("Abadi MT Condensed", 18);
  const auto narrow = plat::ui::FontBaseUnits("Liberation Sans Narrow", 18);
  const auto regular = plat::ui::FontBaseUnits("Liberation Sans", 18);
  EXPECT_EQ(condensed.cx, narrow.cx);
  EXPECT_LT(condensed.cx, regular.cx);
  EXPECT_EQ(plat::ui::FontBaseUnits("Arial", 8).cx, plat::ui::FontBaseUnits("Liberation Sans", 8).cx);
}

}  // namespace
