// The headless back end: no drawing; the core's window objects are the whole state. Message
// boxes and file dialogs take their answers from the script (answers.h); one without a
// fitting answer ends the program with exit status 3 and a line naming it, so a run without
// a display never waits for a user who is not there.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "answers.h"
#include "backend.h"
#include "kernel/kernel.h"
#include "record.h"

namespace plat::ui::detail {

namespace {

constexpr int kExitNoAnswer = 3;

[[noreturn]] void Stop(const std::string& why) {
  std::fflush(stdout);
  std::fprintf(stderr, "movrin ui: %s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(kExitNoAnswer);
}

std::string DescribeBox(const MessageBoxRequest& req) {
  return "the message box titled " + JsonString(req.title) + " with the text " + JsonString(req.text);
}

std::string DescribeDialog(const FileDialogRequest& req) {
  return std::string("the ") + (req.save ? "save" : "open") + " file dialog titled " + JsonString(req.title);
}

class HeadlessBackend final : public Backend {
 public:
  bool headless() const override { return true; }
  void Created(Window&) override {}
  void Destroying(Window&) override {}
  void Changed(Window&, Change) override {}
  void ProcessEvents(bool, long) override {}
  void Wake() override {}
  SIZE ScreenSize() override { return {1024, 768}; }

  int MessageBox(const MessageBoxRequest& req) override {
    const std::vector<BoxButton> buttons = ButtonsOf(req.style);
    Answers& answers = Answers::Get();
    const std::optional<std::string> next = answers.Peek();
    if (buttons.size() == 1 && buttons[0].answer == IDOK) {
      // Needs no answer; takes one only when the script gave this box its IDOK.
      if (next && AnswerId(*next) == IDOK) answers.Pop();
      return IDOK;
    }
    if (!next) Stop("no answer for " + DescribeBox(req));
    const int id = AnswerId(*next);
    bool fits = false;
    for (const BoxButton& b : buttons) fits = fits || b.answer == id;
    if (!fits) Stop("the answer \"" + *next + "\" does not fit " + DescribeBox(req));
    answers.Pop();
    return id;
  }

  FileDialogAnswer FileDialog(const FileDialogRequest& req) override {
    Answers& answers = Answers::Get();
    const std::optional<std::string> next = answers.Peek();
    if (!next) Stop("no answer for " + DescribeDialog(req));
    if (IsCancelWord(*next)) {
      answers.Pop();
      return std::nullopt;
    }
    if (AnswerId(*next) != 0) Stop("the answer \"" + *next + "\" does not fit " + DescribeDialog(req));
    if (req.flags & OFN_FILEMUSTEXIST) {
      // A real dialog would not have let the user pick a file that is not there.
      struct stat st;
      const std::string host = plat::HostPath(*next);
      if (host.empty() || ::stat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        Stop("the answer \"" + *next + "\" to " + DescribeDialog(req) + " names no existing file");
    }
    answers.Pop();
    return *next;
  }
};

}  // namespace

std::unique_ptr<Backend> MakeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

}  // namespace plat::ui::detail

namespace plat::ui {

void QueueAnswer(std::string_view answer) { detail::Answers::Get().Queue(answer); }
void ClearAnswers() { detail::Answers::Get().Clear(); }

}  // namespace plat::ui
