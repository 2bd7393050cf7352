#include "companion_path.h"

namespace {

// A byte that continues a UTF-8 sequence (10xxxxxx) belongs to the character before it.
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string CompanionAudioPath(const std::string& moviePath) {
  size_t keep = moviePath.size();
  for (int dropped = 0; dropped < 3 && keep > 0; ++dropped) {
    --keep;
    while (keep > 0 && IsContinuationByte(moviePath[keep])) --keep;
  }
  return moviePath.substr(0, keep) + "zau";
}
