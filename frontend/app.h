// What every part of the front-end shares: the application directory, the support address,
// and the error rule under which its procedures run their steps.
//
// The error rule: a procedure that touches files, processes or the registry is a fixed
// sequence of steps. A failure inside a step (here: an exception) abandons the rest of that
// step without a message, and the next step runs. A failure while a step's condition is
// worked out counts as the condition holding. Step and Condition below apply it.
#pragma once

#include <string>

// The folder of the running program in DOS form, without a trailing backslash: "X:" when the
// program lies at the root of drive X. Paths are built as AppPath() + "\" + a name.
std::string AppPath();

// The support e-mail address shown in the front-end's texts; a setting of the build
// (MOVRIN_SUPPORT_EMAIL).
const std::string& SupportEmail();

// Runs one step under the error rule.
template <class Body>
void Step(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

// Works out a condition under the error rule: a failure counts as the condition holding.
template <class Test>
bool Condition(Test&& test) noexcept {
  try {
    return test();
  } catch (...) {
    return true;
  }
}
