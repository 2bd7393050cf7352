// How far a conversion has got, as the converter tells it to the program that started it:
// the converter (movrin.exe) appends "<frames written> <frames in all>\n" to a progress file
// each time the count moves on; the wizard, its parent, reads the last whole line back to fill
// its bar. The frames written are the ones the multiplexer has handed to the AVI file, the
// frames in all those of the movie (zmv_layout.h), so the share is the truth whatever the
// movie's sound and whatever else the converter reads.
//
// The parent names the file in the environment variable kProgressFileVariable, in a folder of
// its own; the converter creates it exclusively (an existing file, a link or a fifo of that
// name is never opened) and only appends, so a reader never sees a line half written: it takes
// the last line that ends in a line feed.
#pragma once

#include <cstdint>
#include <string>

#include "wintypes.h"

inline constexpr char kProgressFileVariable[] = "MOVRIN_PROGRESS_FILE";

struct ConversionCount {
  int64_t written = 0;
  int64_t total = 0;
  bool operator==(const ConversionCount&) const = default;
  // The share written, 0 to 1 (0 for a movie without frames).
  double Share() const;
};

// The converter's side: the progress file named by kProgressFileVariable, if any.
class ProgressRecordWriter {
 public:
  // Creates the file the environment names; without a name, or when it cannot be created
  // exclusively, the writer writes nothing.
  ProgressRecordWriter();
  ~ProgressRecordWriter();
  ProgressRecordWriter(const ProgressRecordWriter&) = delete;
  ProgressRecordWriter& operator=(const ProgressRecordWriter&) = delete;
  explicit operator bool() const { return m_file != nullptr; }
  // Appends the count when it differs from the last one appended.
  void Append(const ConversionCount& count);

 private:
  HANDLE m_file = nullptr;
  ConversionCount m_last{-1, -1};
};

// The reader's side: the last whole line of the file at `path`; false while there is none.
bool ReadProgressRecord(const std::string& path, ConversionCount* count);
