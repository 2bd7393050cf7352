// The headless back end's answers: first those a test queued in-process, then the lines of
// the file named by MOVRIN_UI_ANSWERS, in order (read when first needed, and again when the
// variable names another file). Blank lines are skipped; a line's end ("\n" or "\r\n") is
// not part of the answer. Private to platform/ui.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plat::ui::detail {

class Answers {
 public:
  static Answers& Get();
  void Queue(std::string_view answer);
  void Clear();
  // The next answer, without taking it.
  std::optional<std::string> Peek();
  void Pop();

 private:
  void LoadFileIfChanged();
};

// Answer words: "IDOK" -> IDOK and so on (any letter case); 0 for anything else.
int AnswerId(std::string_view word);
bool IsCancelWord(std::string_view word);
// The word for an answer code, "IDOK" for IDOK.
const char* AnswerWord(int id);

}  // namespace plat::ui::detail
