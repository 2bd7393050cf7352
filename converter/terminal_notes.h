// The converter's last line on a terminal: after its own lines, one line that a person at a
// terminal acts on, naming why the output or the movie was refused (the output folder does
// not exist, the output is a folder, the folder is not writable; the movie does not exist, is
// not a file) or where the AVI file was written and how long it is. Only when standard error
// is a terminal: for a pipe, a file or the front-end's hidden child nothing is written, so
// what scripts read stays as it was.
#pragma once

#include <string>

// Writes `note` and a line feed on standard error when that is a terminal; nothing else.
void NoteOnTerminal(const std::string& note);

// Why the output file at `output` could not be set: the cause a person can mend.
std::string OutputProblem(const std::string& output);

// Why the movie at `input` could not be loaded.
std::string MovieProblem(const std::string& input);

// Where the AVI file of a finished run is and how long it is (frames, seconds, bytes).
std::string WrittenNote(const std::string& input, const std::string& output);
