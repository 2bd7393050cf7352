// How far the converter has got, told while the graph runs: the frames the multiplexer has
// handed to the AVI file (its IMediaSeeking position) against the movie's frames (counted from
// its chunk headers, as the reader walks them), so the figure is the same whatever the movie's
// sound and whatever else the process reads.
//
// Two places are told. A terminal: when standard error is one, a line rewritten in place with
// the frames and seconds done of the movie's total, erased when the run ends, so the terminal
// keeps only the converter's own lines; a pipe, a file or the front-end's hidden child gets
// nothing extra. The program that started the converter: when it named a progress file in the
// environment (progress_record.h), each count is appended there.
#pragma once

#include <string>

#include "dshow.h"

// Waits as pEvent->WaitForCompletion(INFINITE, pEventCode) does and returns what it returns;
// meanwhile tells the progress of converting `input` (the movie's path as given) through
// pMux, the graph's multiplexer. Call it right after the graph was asked to run.
HRESULT WaitForCompletionShowingProgress(IMediaEvent* pEvent, IBaseFilter* pMux, const std::string& input,
                                         LONG* pEventCode);
