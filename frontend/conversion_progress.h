// How far the converter has got, for the wizard's progress bar: the share of the staged movie
// and its sound that the running converter (movrin.exe, a child of this process) has read,
// by the read count the system keeps for it. The converter reads the movie and its sound
// once, front to back, while it converts, so the share grows with the work done; reads of
// its own files (its modules, the registry) make it run a little ahead, never past the end.
#pragma once

#include <optional>
#include <string>

#include "windows.h"

class ConversionProgress {
 public:
  // Source is the movie being converted; its companion, when it exists, counts too.
  explicit ConversionProgress(const std::string& Source);
  ~ConversionProgress();
  ConversionProgress(const ConversionProgress&) = delete;
  ConversionProgress& operator=(const ConversionProgress&) = delete;

  // The share done, 0 to 1, while the converter runs; nothing before it has started and
  // once it has ended (Ended() then tells which).
  std::optional<double> Done();
  bool Ended() const { return ended_; }

 private:
  double total_ = 0;
  HANDLE converter_ = nullptr;
  bool ended_ = false;
};
