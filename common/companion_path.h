// The companion audio path of a movie: the movie's path without its last three characters,
// followed by "zau" ("c:\temp\1.zmv" gives "c:\temp\1.zau", "movie" gives "mozau", and a path
// of three characters or fewer gives "zau" alone). The three characters are dropped whatever
// they are; whether they form an extension is not examined. The front-end stages a movie's
// sound under the name this rule gives, so the converter finds it there.
#pragma once

#include <string>

// Characters are those of the ANSI code page (UTF-8 here): a character written in several
// bytes is dropped whole, so the result is always text in that code page.
std::string CompanionAudioPath(const std::string& moviePath);
