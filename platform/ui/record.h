// The record of what the user interface showed: one JSON object per line appended to the
// file named by MOVRIN_UI_RECORD (message boxes, file dialogs, and windows shown headless).
// Each line goes out in one write on a file opened for appending, so processes that share
// the file never interleave their lines. Private to platform/ui.
#pragma once

#include <string>
#include <string_view>

namespace plat::ui::detail {

// A JSON string literal: quotes, backslashes and control characters escaped; bytes that are
// not valid UTF-8 are written as the Latin-1 characters they would be.
std::string JsonString(std::string_view text);

// Appends `line` and a line feed to the record file; nothing when MOVRIN_UI_RECORD is unset.
void AppendRecord(const std::string& line);

}  // namespace plat::ui::detail
