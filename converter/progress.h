// The converter's progress on a terminal. While the graph runs, standard error shows one line,
// rewritten in place, with the frames and seconds done of the movie's total; the line is
// erased when the run ends, so the terminal keeps only the converter's own lines. When
// standard error is not a terminal (a pipe, a file, the front-end's hidden child) nothing
// extra is written at all: what scripts read stays as it was.
//
// How far the graph has got is told by what this process has read since the run began (the
// movie's video region, then its sound as the file source reads it), against what it will
// read: the movie's frames are counted from its chunk headers, as the reader walks them.
#pragma once

#include <string>

#include "dshow.h"

// Waits as pEvent->WaitForCompletion(INFINITE, pEventCode) does and returns what it returns;
// meanwhile shows the progress of converting `input` (the movie's path as given) when
// standard error is a terminal. Call it right after the graph was asked to run.
HRESULT WaitForCompletionShowingProgress(IMediaEvent* pEvent, const std::string& input, LONG* pEventCode);
