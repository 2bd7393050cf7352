// What the converter's whole-program tests share: movies written with zmvgen whose frames and
// sound the test knows byte for byte, movrin.exe run in a private prefix with the source
// filter registered by the build's own regsvr32, and the check that an AVI file it wrote holds
// exactly that movie, read by the strict RIFF walker, ffprobe and GStreamer's avidemux.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testsupport.h"
#include "zmvgen.h"

namespace movrin_test {

// The banner and the empty line after it, as every run starts.
inline constexpr char kBanner[] =
    "ZMV File to AVI Converter Version 1.0\n"
    "Copyright (C) Tessary. All rights reserved.\n"
    "\n";

enum class Sound { kNone, kEmbedded, kExternal };

struct MovieOptions {
  uint32_t frames = 40;
  uint8_t width = 96;
  uint8_t height = 72;
  int32_t timeNumerator = 1000;
  int32_t timeDivisor = 15;  // 66 ms a frame
  Sound sound = Sound::kNone;
  zmvgen::WavFormat wav{8000, 1, 8};
  // Length of the sound; 0: as long as the pictures (frames x frame duration).
  uint32_t soundMs = 0;
  bool audioFirst = false;
  // Also write the companion file for Sound::kExternal (otherwise it is left out).
  bool writeCompanion = true;
};

// A movie as written, with what the AVI file made of it must hold.
struct Movie {
  std::string path;                 // host path of the ZMV file
  std::vector<std::string> frames;  // the chunk payloads, in order
  uint8_t width = 0, height = 0;
  int32_t frameMs = 0;
  std::optional<zmvgen::WavFormat> wav;  // the sound's format, when it has one
  std::string wavFile;                   // the WAV file: the embedded region, or the companion file
  std::string pcm;                       // its data bytes
};

// Writes a movie at `path`. Frame sizes vary (odd ones, one past the reader's 5000-byte
// buffer), so chunk padding and a growing payload buffer are exercised too. For
// Sound::kExternal the companion file is written at `companionPath` (default: the companion
// path of `path`).
Movie WriteMovie(const std::string& path, const MovieOptions& options, const std::string& companionPath = "");

// PCM bytes of `ms` milliseconds in `fmt`, a pattern that differs from byte to byte.
std::string Pcm(const zmvgen::WavFormat& fmt, uint32_t ms);

struct AviExpectations {
  // With a sound of another length than the pictures, the sound (the master stream) paces
  // the file: the video's rate is adjusted so that both last as long. Otherwise the video
  // keeps the trailer's frame duration exactly.
  bool soundPacesVideo = false;
};

// Checks everything a reader can see in the AVI file at `avi` against `movie`, or against
// the movie without its sound when `withSound` is false.
void ExpectAviHoldsMovie(const std::string& avi, const Movie& movie, bool withSound,
                         const AviExpectations& expect = {});

// The names in `folder` of what the file writer and the audio export write before they
// rename it into place (".~" names, ".tmp" names): none may be left after a run.
std::vector<std::string> TemporaryFiles(const std::string& folder);

// The private prefix of one test, the build's programs, and runs of movrin.exe in it.
class ConverterRig {
 public:
  ConverterRig();
  const testing_support::TempPrefix& prefix() const { return prefix_; }
  testing_support::TempPrefix& prefix() { return prefix_; }
  const testing_support::TempDir& work() const { return work_; }

  // Registers tsvoksrc.ax from the build's output folder with its regsvr32 (/s), as the
  // front-end does on first start; true when regsvr32 said it worked.
  bool RegisterFilter();

  // Runs movrin.exe (or `program`) with these arguments, in `workDir` when given. With
  // `recordModules`, the names of the shared objects the process loaded are put in *modules.
  testing_support::RunResult Movrin(const std::vector<std::string>& args, const std::string& workDir = "",
                                    std::set<std::string>* modules = nullptr, const std::string& program = "");

 private:
  testing_support::TempPrefix prefix_;
  testing_support::TempDir work_;
};

}  // namespace movrin_test
