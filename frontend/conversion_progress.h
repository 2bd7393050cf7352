// How far the converter has got, for the wizard's progress bar: the converter's own count of
// the frames it has handed to the AVI file against the movie's frames, which it appends to a
// progress file (common/progress_record.h). So the bar tells the share of frames written,
// whatever the movie's sound and whatever else the converter reads.
//
// The object makes a folder of its own in the user's temporary folder and names the progress
// file in it in this process's environment, which the converter (movrin.exe, started by the
// conversion after it) inherits; it takes the name out of the environment and removes the file
// and the folder when it goes. Make one just before a conversion starts, on the window's
// thread, and let it go once the conversion is over.
#pragma once

#include <optional>
#include <string>

#include "windows.h"

class ConversionProgress {
 public:
  ConversionProgress();
  ~ConversionProgress();
  ConversionProgress(const ConversionProgress&) = delete;
  ConversionProgress& operator=(const ConversionProgress&) = delete;

  // The share of the movie's frames written, 0 to 1, while the converter runs; nothing before
  // it has started and once it has ended (Ended() then tells which).
  std::optional<double> Done();
  bool Ended() const { return ended_; }

  // The progress file the converter is told to write ("" when none could be set up).
  const std::string& File() const { return file_; }

 private:
  std::string folder_, file_;
  HANDLE converter_ = nullptr;
  bool ended_ = false;
};
