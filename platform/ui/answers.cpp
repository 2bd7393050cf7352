// The scripted answers of the headless back end (see answers.h).
#include "answers.h"

#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <vector>

#include "ui/ui.h"
#include "window.h"

namespace plat::ui::detail {

namespace {

struct State {
  std::mutex mutex;
  std::deque<std::string> queued;
  std::string filePath;
  std::vector<std::string> fileLines;
  size_t filePos = 0;
};

State& S() {
  static State* s = new State;  // lives until the process ends, for exit paths too
  return *s;
}

constexpr struct {
  const char* word;
  int id;
} kWords[] = {{"IDOK", IDOK},         {"IDCANCEL", IDCANCEL}, {"IDABORT", IDABORT}, {"IDRETRY", IDRETRY},
              {"IDIGNORE", IDIGNORE}, {"IDYES", IDYES},       {"IDNO", IDNO}};

}  // namespace

Answers& Answers::Get() {
  static Answers a;
  return a;
}

void Answers::Queue(std::string_view answer) {
  std::lock_guard lock(S().mutex);
  S().queued.emplace_back(answer);
}

void Answers::Clear() {
  std::lock_guard lock(S().mutex);
  S().queued.clear();
}

void Answers::LoadFileIfChanged() {
  State& s = S();
  const char* env = std::getenv("MOVRIN_UI_ANSWERS");
  const std::string path = env ? env : "";
  if (path == s.filePath) return;
  s.filePath = path;
  s.fileLines.clear();
  s.filePos = 0;
  if (path.empty()) return;
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    s.fileLines.push_back(line);
  }
}

std::optional<std::string> Answers::Peek() {
  std::lock_guard lock(S().mutex);
  State& s = S();
  if (!s.queued.empty()) return s.queued.front();
  LoadFileIfChanged();
  if (s.filePos < s.fileLines.size()) return s.fileLines[s.filePos];
  return std::nullopt;
}

void Answers::Pop() {
  std::lock_guard lock(S().mutex);
  State& s = S();
  if (!s.queued.empty()) {
    s.queued.pop_front();
    return;
  }
  LoadFileIfChanged();
  if (s.filePos < s.fileLines.size()) ++s.filePos;
}

int AnswerId(std::string_view word) {
  const std::string up = UpperCase(word);
  for (const auto& w : kWords)
    if (up == w.word) return w.id;
  return 0;
}

bool IsCancelWord(std::string_view word) { return UpperCase(word) == "CANCEL"; }

const char* AnswerWord(int id) {
  for (const auto& w : kWords)
    if (id == w.id) return w.word;
  return "?";
}

}  // namespace plat::ui::detail
