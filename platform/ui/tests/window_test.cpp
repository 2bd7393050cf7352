// Window objects without a display: creation, text, state, geometry, destruction, the
// notifications controls send their parent, the message queue, and the record and automatic
// close of a window shown headless.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testsupport.h"
#include "ui/ui.h"
#include "windows.h"

namespace {

// One message as RecordingProc received it, with its arguments unchanged.
struct Event {
  HWND hwnd;
  UINT msg;
  WPARAM wp;
  LPARAM lp;
};
// Global because a window procedure has no way to reach the fixture. It is emptied at the start of
// each test, and after the fixture's window is up, so that counts cover only what the test itself
// does.
std::vector<Event> g_events;

// Keeps just the messages listed, so tests can check exact counts without other traffic getting
// in. Each message still goes on to DefWindowProcA, which is what destroys a window on WM_CLOSE.
LRESULT CALLBACK RecordingProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COMMAND || msg == WM_DESTROY || msg == WM_APP || msg == WM_CLOSE || msg == WM_CREATE ||
      msg == WM_SIZE || msg == WM_TIMER)
    g_events.push_back({h, msg, wp, lp});
  return DefWindowProcA(h, msg, wp, lp);
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    // Without this the shown window would be recorded and closed by itself, as HeadlessShowTest
    // expects.
    plat::ui::SetDrivenByTest(true);
    WNDCLASSA wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = "TestMain";
    // Fails from the second test on, as the name is then taken; the result is not checked because
    // the first registration has the same procedure and still serves.
    RegisterClassA(&wc);
    // The position 100,50 is part of the sums in the rectangle tests.
    main_ =
        CreateWindowExA(0, "TestMain", "Main", WS_OVERLAPPED, 100, 50, 400, 300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(main_, nullptr);
    ShowWindow(main_, SW_SHOWNORMAL);  // input reaches only what is shown
    // Drops what creating and showing the window recorded, such as WM_CREATE.
    g_events.clear();
  }
  void TearDown() override {
    for (HWND h : plat::ui::TopLevelWindows()) DestroyWindow(h);
    // The flag holds for the whole process, and HeadlessShowTest needs it off.
    plat::ui::SetDrivenByTest(false);
  }
  // Makes a visible child, of main_ unless another parent is given.
  HWND Child(const char* cls, const char* text, DWORD style, int x, int y, int w, int h, int id,
             HWND parent = nullptr) {
    // For a child window the menu argument carries the control's id. The id is widened to pointer
    // size before the cast to a handle.
    return CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent ? parent : main_,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
  }
  // Returns copies in the order of arrival, so an earlier result does not change when more events
  // come in.
  std::vector<Event> Commands() const {
    std::vector<Event> out;
    for (const Event& e : g_events)
      if (e.msg == WM_COMMAND) out.push_back(e);
    return out;
  }
  HWND main_ = nullptr;
};

TEST_F(WindowTest, EachKeystrokeInAnEditIsOneChangeToItsParent) {
  HWND edit = Child("EDIT", "", WS_BORDER, 10, 10, 200, 20, 1007);
  ASSERT_TRUE(plat::ui::TypeText(edit, "abc"));
  // Three characters must give three notifications, not one for the whole text.
  const auto commands = Commands();
  ASSERT_EQ(commands.size(), 3u);
  for (const Event& e : commands) {
    EXPECT_EQ(e.hwnd, main_);
    // The low word is the control's id and the high word the notification code; lParam holds the
    // control's handle.
    EXPECT_EQ(e.wp, MAKEWPARAM(1007, EN_CHANGE));
    EXPECT_EQ(e.lp, reinterpret_cast<LPARAM>(edit));
  }
  char text[16];
  EXPECT_EQ(GetWindowTextA(edit, text, sizeof text), 3);
  EXPECT_STREQ(text, "abc");
}

TEST_F(WindowTest, SettingAnEditsTextIsAChangeToo) {
  // The class name is given in lower case here and still finds the built-in edit.
  HWND edit = Child("edit", "", 0, 10, 10, 200, 20, 5);
  ASSERT_TRUE(SetWindowTextA(edit, "C:\\clips\\party.zmv"));
  ASSERT_EQ(Commands().size(), 1u);
  EXPECT_EQ(HIWORD(Commands()[0].wp), EN_CHANGE);
  HWND label = Child("STATIC", "x", 0, 0, 0, 10, 10, 6);
  SetWindowTextA(label, "y");
  EXPECT_EQ(Commands().size(), 1u) << "a static tells nobody";
}

TEST_F(WindowTest, ButtonClicksReachTheParentOnlyWhileEnabledAndShown) {
  HWND button = Child("BUTTON", "Go", 0, 10, 40, 80, 24, 42);
  EXPECT_TRUE(plat::ui::Click(button));
  // Stays at 1 to the end of the button part: each later click on a disabled or hidden button must
  // add nothing.
  ASSERT_EQ(Commands().size(), 1u);
  EXPECT_EQ(Commands()[0].wp, MAKEWPARAM(42, BN_CLICKED));
  EXPECT_EQ(Commands()[0].lp, reinterpret_cast<LPARAM>(button));

  // EnableWindow returns whether the window was disabled before, not whether the call worked.
  EXPECT_FALSE(EnableWindow(button, FALSE)) << "it was enabled";
  EXPECT_FALSE(IsWindowEnabled(button));
  EXPECT_FALSE(plat::ui::Click(button));
  // Sends the click straight to the button, past the check that Click makes; the button itself
  // must ignore it while disabled.
  SendMessageA(button, BM_CLICK, 0, 0);
  EXPECT_TRUE(EnableWindow(button, TRUE)) << "it was disabled";
  ShowWindow(button, SW_HIDE);
  EXPECT_FALSE(plat::ui::Click(button));
  EXPECT_EQ(Commands().size(), 1u);

  HWND edit = Child("EDIT", "", WS_DISABLED, 0, 0, 10, 10, 7);
  EXPECT_FALSE(plat::ui::TypeText(edit, "a"));
  // Here the edit is enabled and only its parent is not, which is the reverse of the check above.
  EnableWindow(main_, FALSE);
  EnableWindow(edit, TRUE);
  EXPECT_FALSE(plat::ui::TypeText(edit, "a")) << "a disabled parent takes no input for its children";
}

TEST_F(WindowTest, TextIsCutToTheBufferWithoutSplittingACharacter) {
  HWND edit = Child("EDIT", "h\xC3\xA9llo", 0, 0, 0, 10, 10, 1);  // "héllo", é is two bytes
  struct Case {
    int size;
    const char* expected;
  } cases[] = {{0, ""}, {1, ""}, {2, "h"}, {3, "h"}, {4, "h\xC3\xA9"}, {7, "h\xC3\xA9llo"}, {100, "h\xC3\xA9llo"}};
  // With size 3 there is room for two bytes besides the NUL, 'h' and half of the é, so the half is
  // dropped and "h" remains. Size 4 holds the whole letter, and 7 is the smallest size for the
  // full six bytes.
  for (const Case& c : cases) {
    char buf[100] = "untouched";
    const int n = GetWindowTextA(edit, buf, c.size);
    // With size 0 there is not even room for a NUL, so the buffer must stay as it was.
    if (c.size == 0) {
      EXPECT_EQ(n, 0);
      EXPECT_STREQ(buf, "untouched");
      continue;
    }
    EXPECT_STREQ(buf, c.expected) << "size " << c.size;
    // The return value counts the bytes copied, without the NUL, after any cut.
    EXPECT_EQ(n, static_cast<int>(std::string(c.expected).size()));
  }
  EXPECT_EQ(GetWindowTextLengthA(edit), 6);
}

TEST_F(WindowTest, ChildRectanglesAddUpTheirParentsOnTheScreen) {
  HWND panel = Child("STATIC", "", 0, 20, 30, 200, 100, 1);
  HWND inner = Child("EDIT", "", 0, 5, 6, 50, 20, 2, panel);
  RECT r;
  ASSERT_TRUE(GetWindowRect(inner, &r));
  // Each level adds its own offset: 100 for the main window, 20 for the panel and 5 for the edit
  // give 125.
  EXPECT_EQ(r.left, 100 + 20 + 5);
  EXPECT_EQ(r.top, 50 + 30 + 6);
  EXPECT_EQ(r.right - r.left, 50);
  EXPECT_EQ(r.bottom - r.top, 20);
  // Only the panel moves; the edit keeps its offset of 5,6 and so follows to 145 on the screen.
  ASSERT_TRUE(MoveWindow(panel, 40, 40, 300, 150, TRUE));
  GetWindowRect(inner, &r);
  EXPECT_EQ(r.left, 100 + 40 + 5);
  // Client coordinates start at 0,0, so right and bottom are the width and height.
  ASSERT_TRUE(GetClientRect(panel, &r));
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, 300);
  EXPECT_EQ(r.bottom, 150);
  EXPECT_EQ(GetParent(inner), panel);
  EXPECT_TRUE(IsChild(main_, inner));
  EXPECT_FALSE(IsChild(inner, main_));
}

TEST_F(WindowTest, SetParentKeepsTheScreenPlace) {
  HWND a = Child("STATIC", "", 0, 10, 10, 100, 100, 1);
  HWND b = Child("STATIC", "", 0, 200, 10, 100, 100, 2);
  // At 5,5 inside the window at 10,10 this lies at 115,65 on the screen.
  HWND c = Child("EDIT", "", 0, 5, 5, 20, 20, 3, a);
  RECT before, after;
  GetWindowRect(c, &before);
  // Returns the former parent. To stay at x 115 under a parent at 300, the child's own offset has
  // to become -185.
  EXPECT_EQ(SetParent(c, b), a);
  EXPECT_EQ(GetParent(c), b);
  GetWindowRect(c, &after);
  EXPECT_EQ(before.left, after.left);
  EXPECT_EQ(before.top, after.top);
  EXPECT_TRUE(plat::ui::Children(a).empty());
  // After the move b is the parent of c, so this would close a ring of windows.
  EXPECT_EQ(SetParent(b, c), nullptr) << "a window cannot go below its own child";
}

TEST_F(WindowTest, DestroyingAWindowDestroysItsChildrenAndEndsTheirHandles) {
  // Uses the recording class, so its WM_DESTROY shows up in g_events; the built-in edit's does
  // not.
  HWND panel =
      CreateWindowExA(0, "TestMain", "", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, main_, nullptr, nullptr, nullptr);
  HWND edit = Child("EDIT", "", 0, 0, 0, 10, 10, 1, panel);
  ASSERT_TRUE(DestroyWindow(main_));
  EXPECT_FALSE(IsWindow(main_));
  EXPECT_FALSE(IsWindow(panel));
  EXPECT_FALSE(IsWindow(edit));
  std::vector<HWND> destroyed;
  for (const Event& e : g_events)
    if (e.msg == WM_DESTROY) destroyed.push_back(e.hwnd);
  // The parent gets WM_DESTROY before its child, and each gets it once.
  EXPECT_EQ(destroyed, (std::vector<HWND>{main_, panel}));
  // Handles of destroyed windows are turned away by the calls below instead of reaching freed
  // state.
  EXPECT_FALSE(DestroyWindow(main_));
  char buf[8] = "x";
  EXPECT_EQ(GetWindowTextA(edit, buf, sizeof buf), 0);
  EXPECT_FALSE(SetWindowTextA(edit, "y"));
}

// Destroys its own window, and with it the button whose click is still being handled; it returns
// without using h again.
LRESULT CALLBACK DestroyOnCommand(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COMMAND) {
    DestroyWindow(h);
    return 0;
  }
  return DefWindowProcA(h, msg, wp, lp);
}

TEST_F(WindowTest, AWindowMayDestroyItselfFromAClickHandler) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DestroyOnCommand;
  wc.lpszClassName = "SelfDestroying";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "SelfDestroying", "", WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  HWND button = Child("BUTTON", "x", 0, 0, 0, 10, 10, 1, w);
  // Reports success even though the button no longer exists when the call returns.
  EXPECT_TRUE(plat::ui::Click(button));
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(IsWindow(button));
}

TEST_F(WindowTest, BadCreationRequestsFail) {
  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  // 1407 is the Win32 error for a window class that cannot be found.
  EXPECT_EQ(GetLastError(), 1407u);
  // A child style needs a parent: neither a null one nor, next, a handle that belongs to no window
  // will do.
  EXPECT_EQ(CreateWindowExA(0, "EDIT", "", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(
      CreateWindowExA(0, "EDIT", "", WS_CHILD, 0, 0, 1, 1, reinterpret_cast<HWND>(0x7777), nullptr, nullptr, nullptr),
      nullptr);
  EXPECT_EQ(CreateWindowExA(0, nullptr, "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  WNDCLASSA wc{};
  wc.lpszClassName = "TestMain";
  EXPECT_EQ(RegisterClassA(&wc), 0) << "registered already";
  // Spelled unlike the "EDIT" used elsewhere; class names are compared without regard to case.
  wc.lpszClassName = "Edit";
  EXPECT_EQ(RegisterClassA(&wc), 0) << "a built-in class";
}

// The procedure that Subclass passes on to. It is a global, like the counter, since a window
// procedure gets no context of its own.
WNDPROC g_previous = nullptr;
int g_subclassed = 0;
LRESULT CALLBACK Subclass(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_SETTEXT) ++g_subclassed;
  // Handing the message on is what lets the edit store its text and notify its parent; without it
  // the replacement would swallow everything.
  return CallWindowProcA(g_previous, h, msg, wp, lp);
}

TEST_F(WindowTest, WindowDataAndSubclassing) {
  HWND edit = Child("EDIT", "", 0, 0, 0, 10, 10, 1007);
  EXPECT_EQ(GetWindowLongPtrA(edit, GWLP_ID), 1007);
  EXPECT_EQ(GetDlgCtrlID(edit), 1007);
  // Returns the value held before, which is 0 for a new window.
  EXPECT_EQ(SetWindowLongPtrA(edit, GWLP_USERDATA, 1234), 0);
  EXPECT_EQ(GetWindowLongPtrA(edit, GWLP_USERDATA), 1234);
  EXPECT_NE(GetWindowLongPtrA(edit, GWL_STYLE) & LONG_PTR(WS_CHILD), 0);
  // The swap returns the old procedure, which has to be kept for Subclass before the next message
  // arrives.
  g_previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Subclass)));
  ASSERT_NE(g_previous, nullptr);
  SetWindowTextA(edit, "abc");
  EXPECT_EQ(g_subclassed, 1);
  EXPECT_EQ(Commands().size(), 1u) << "the edit's own procedure still ran";
  EXPECT_EQ(GetWindowLongPtrA(edit, 64), 0) << "no such index";
}

TEST_F(WindowTest, TypingStopsAtTheTextLimit) {
  HWND edit = Child("EDIT", "", 0, 0, 0, 10, 10, 1);
  SendMessageA(edit, EM_LIMITTEXT, 3, 0);
  EXPECT_EQ(SendMessageA(edit, EM_GETLIMITTEXT, 0, 0), 3);
  // False because the fourth character did not fit, though the first three were entered.
  EXPECT_FALSE(plat::ui::TypeText(edit, "abcd"));
  char buf[8];
  GetWindowTextA(edit, buf, sizeof buf);
  EXPECT_STREQ(buf, "abc");
  // The refused character sends no notification, so the count stays at three.
  EXPECT_EQ(Commands().size(), 3u);
  SendMessageA(edit, WM_CHAR, 8, 0);  // backspace
  GetWindowTextA(edit, buf, sizeof buf);
  EXPECT_STREQ(buf, "ab");
}

TEST_F(WindowTest, PostedMessagesComeOutInOrderAndQuitComesLast) {
  // Posted first on purpose of the order: the quit must wait until both messages below have been
  // taken.
  PostQuitMessage(7);
  PostMessageA(main_, WM_APP, 1, 0);
  PostMessageA(main_, WM_APP, 2, 0);
  MSG m;
  // Only looks at the queue, so the GetMessageA that follows gets this same message.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.wParam, 1u);
  ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_APP);
  EXPECT_EQ(m.wParam, 1u);
  // Just the first message is dispatched, which is why g_events holds a single entry at the end.
  DispatchMessageA(&m);
  ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(m.wParam, 2u);
  // GetMessageA returns 0 for WM_QUIT, with the exit code 7 in wParam. The quit is then used up,
  // so the peek below finds nothing.
  EXPECT_FALSE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].msg, WM_APP);
}

TEST_F(WindowTest, PumpingDispatchesWhatIsQueuedAndKeepsTheQuit) {
  PostMessageA(main_, WM_APP, 1, 0);
  PostQuitMessage(0);
  PostMessageA(main_, WM_APP, 2, 0);
  // Dispatches both messages although the quit was posted between them, and leaves the quit for
  // the outer loop, which would otherwise never end.
  plat::ui::PumpPendingMessages();
  ASSERT_EQ(g_events.size(), 2u);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_QUIT);
}

TEST_F(WindowTest, AnotherThreadsPostWakesTheLoop) {
  ShowWindow(main_, SW_SHOW);
  // Goes to the queue of the thread that created main_, not to that of the posting thread.
  std::thread poster([this] { PostMessageA(main_, WM_APP, 9, 0); });
  MSG m;
  // May be reached before or after the post; in the first case it has to wait and be woken.
  ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
  poster.join();
  EXPECT_EQ(m.message, WM_APP);
  EXPECT_EQ(m.wParam, 9u);
}

TEST_F(WindowTest, ASizeChangeTellsTheWindow) {
  MoveWindow(main_, 0, 0, 123, 45, TRUE);
  ASSERT_FALSE(g_events.empty());
  EXPECT_EQ(g_events.back().msg, static_cast<UINT>(WM_SIZE));
  // The width is in the low word and the height in the high word, and both equal the size asked
  // for.
  EXPECT_EQ(g_events.back().lp, MAKELPARAM(123, 45));
}

// Not built on WindowTest, so the driven-by-test flag stays off and no other window is open.
class HeadlessShowTest : public ::testing::Test {
 protected:
  testing_support::TempDir dir_;
};

TEST_F(HeadlessShowTest, AShownWindowRecordsItselfAndIsClosedAsByTheUser) {
  const std::string record = dir_ / "record.jsonl";
  setenv("MOVRIN_UI_RECORD", record.c_str(), 1);
  // RecordingProc also serves the class below, so events of earlier tests are dropped.
  g_events.clear();
  WNDCLASSA wc{};
  wc.lpfnWndProc = RecordingProc;
  wc.lpszClassName = "ShownMain";
  RegisterClassA(&wc);
  HWND main = CreateWindowExA(0, "ShownMain", "OKR \"Camcorder\"", WS_OVERLAPPED, 0, 0, 200, 100, nullptr, nullptr,
                              nullptr, nullptr);
  HWND label =
      CreateWindowExA(0, "STATIC", "Step Two", WS_CHILD | WS_VISIBLE, 0, 0, 50, 14, main, nullptr, nullptr, nullptr);
  HWND edit = CreateWindowExA(0, "EDIT", "a\\b", WS_CHILD | WS_VISIBLE | WS_DISABLED, 0, 20, 50, 14, main, nullptr,
                              nullptr, nullptr);
  // Names and colours are set before the window is shown, since showing it is what writes the
  // record.
  plat::ui::SetName(label, "lblInformation(11)");
  plat::ui::SetName(edit, "txtDestination");
  plat::ui::SetColors(label, RGB(128, 128, 128), plat::ui::kDefaultColor);
  ShowWindow(main, SW_SHOWNORMAL);
  MSG m;
  int loops = 0;
  // RecordingProc posts no quit, so the loop ends because nothing is left to wait for once the
  // window is destroyed.
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    DispatchMessageA(&m);
    ++loops;
  }
  unsetenv("MOVRIN_UI_RECORD");
  EXPECT_FALSE(IsWindow(main)) << "WM_CLOSE reached the default procedure";
  // The automatic close is the one message that comes through the loop.
  EXPECT_EQ(loops, 1);
  // The quotes in the title and the backslash in the edit's text come out escaped. Colour 8421504
  // is the label's RGB(128, 128, 128), and the edit without a set colour reports 0.
  EXPECT_EQ(testing_support::ReadFile(record),
            "{\"kind\":\"window\",\"title\":\"OKR \\\"Camcorder\\\"\",\"controls\":["
            "{\"name\":\"lblInformation(11)\",\"text\":\"Step Two\",\"enabled\":true,\"fore\":8421504},"
            "{\"name\":\"txtDestination\",\"text\":\"a\\\\b\",\"enabled\":false,\"fore\":0}]}\n");
}

TEST_F(HeadlessShowTest, AWindowATestDrivesStaysOpen) {
  plat::ui::SetDrivenByTest(true);
  HWND main = CreateWindowExA(0, "STATIC", "Driven", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr,
                              nullptr, nullptr);
  // Gives an automatic close the chance to arrive, if one had been queued.
  plat::ui::PumpPendingMessages();
  EXPECT_TRUE(IsWindow(main));
  EXPECT_TRUE(plat::ui::CloseByUser(main));
  EXPECT_FALSE(IsWindow(main));
  plat::ui::SetDrivenByTest(false);
}

TEST_F(HeadlessShowTest, ALoopWithNothingLeftToWaitForEnds) {
  MSG m;
  // With no window, timer or message left, waiting would never end, so the call returns 0 as it
  // does for a quit.
  EXPECT_FALSE(GetMessageA(&m, nullptr, 0, 0));
}

// A timer's WM_TIMER comes once nothing else is queued, again an interval after it was taken,
// from GetMessage (which waits for it) and from the pump of a polling loop; killing it or
// destroying its window ends it.
TEST_F(WindowTest, TimersComeAfterPostedMessagesAndEndWithTheirWindow) {
  // SetTimer returns the id it was given, 7; the interval is 20 milliseconds.
  EXPECT_EQ(SetTimer(main_, 7, 20, nullptr), 7u);
  PostMessageA(main_, WM_APP, 1, 0);
  MSG m;
  ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_APP);
  ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));  // waits for the timer
  EXPECT_EQ(m.message, WM_TIMER);
  EXPECT_EQ(m.hwnd, main_);
  EXPECT_EQ(m.wParam, 7u);
  // Taking the message starts the interval anew, so an immediate look finds nothing.
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) << "a timer is not due again at once";

  g_events.clear();
  // Pumps until the next tick has been dispatched to RecordingProc, as a program with a polling
  // loop would.
  ASSERT_TRUE(testing_support::WaitUntil([] {
    plat::ui::PumpPendingMessages();
    return !g_events.empty();
  }));
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].msg, WM_TIMER);

  // A killed timer comes no more: one set after it with the same interval comes first, and
  // then nothing is queued. The same for a timer of a destroyed window.
  EXPECT_TRUE(KillTimer(main_, 7));
  // The second call fails because the timer is already gone.
  EXPECT_FALSE(KillTimer(main_, 7));
  EXPECT_EQ(SetTimer(main_, 8, 20, nullptr), 8u);
  ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_TIMER);
  EXPECT_EQ(m.wParam, 8u) << "the killed timer came";
  EXPECT_TRUE(KillTimer(main_, 8));
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));

  HWND child = Child("STATIC", "", 0, 0, 0, 10, 10, 50);
  // Shorter than the interval used before and set ahead of main_'s timer, so it would be taken
  // first if it survived its window.
  EXPECT_EQ(SetTimer(child, 1, 10, nullptr), 1u);
  DestroyWindow(child);
  EXPECT_EQ(SetTimer(main_, 9, 10, nullptr), 9u);
  ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(m.hwnd, main_) << "a destroyed window's timer came";
  EXPECT_EQ(m.wParam, 9u);
  EXPECT_TRUE(KillTimer(main_, 9));
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  // The handle no longer names a window, so no timer is made and 0 comes back.
  EXPECT_EQ(SetTimer(child, 1, 10, nullptr), 0u);
}

}  // namespace
