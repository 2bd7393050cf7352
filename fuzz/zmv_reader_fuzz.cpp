// libFuzzer target for the movie reader: every input is written to a file and read as a
// movie: the audio kind, the whole chunk walk, with an audio export after the first chunk.
// Besides the sanitizers it checks the reader's promises: the audio kind follows the trailer's
// rule, a chunk never claims more than the file holds (chunks past the 5000-byte buffer are
// delivered whole), the walk ends, and an export either writes exactly the audio region or
// leaves the previous file as it was. The seeds hold chunks past 5000 bytes and every kind.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "zmv_reader.h"

namespace {

// A folder of its own for the run, removed at exit. Held on the heap and never freed, so the
// exit handler still finds it after the statics are gone.
const std::string& WorkDir() {
  static const std::string* dir = [] {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zmv-fuzz-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) abort();
    auto* made = new std::string(tmpl);
    atexit([] {
      for (const char* name : {"/input.zmv", "/input.zau"}) remove((*dir + name).c_str());
      rmdir(dir->c_str());
    });
    return made;
  }();
  return *dir;
}

bool WriteAll(const std::string& path, const void* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

std::string ReadAll(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  fclose(f);
  return out;
}

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string movie = WorkDir() + "/input.zmv";
  const std::string zau = WorkDir() + "/input.zau";
  static const char kOld[] = "previous companion";
  if (!WriteAll(movie, data, size) || !WriteAll(zau, kOld, sizeof kOld - 1)) abort();

  ZmvReader reader;
  const bool opened = reader.Open(movie.c_str());
  Check(opened == (size >= sizeof(ZmvTrailer)));
  if (!opened) return 0;

  // The audio kind, by the rule read straight off the trailer's bytes: embedded when
  // AudioLength (offset 8) is above 0, external when it and AudioOffset (offset 4) are -1.
  int32_t audioOffset = 0, audioLength = 0;
  std::memcpy(&audioOffset, data + size - sizeof(ZmvTrailer) + 4, 4);
  std::memcpy(&audioLength, data + size - sizeof(ZmvTrailer) + 8, 4);
  const ZmvAudioKind expected = audioLength > 0                          ? ZMV_AUDIO_EMBEDDED
                                : audioLength == -1 && audioOffset == -1 ? ZMV_AUDIO_EXTERNAL
                                                                         : ZMV_AUDIO_NONE;
  Check(reader.AudioKind() == expected && ZmvAudioKindOf(reader.Trailer()) == expected);

  size_t chunks = 0;
  while (const ZmvChunk* chunk = reader.NextChunk()) {
    Check(chunk->Length >= 0 && static_cast<size_t>(chunk->Length) + 8 <= size);
    if (chunk->Length > 0)
      Check(std::memcmp(chunk->Payload, data + reader.Position() - chunk->Length, chunk->Length) == 0);
    Check(++chunks <= size / 8);  // every chunk moves the position by 8 bytes or more
    if (chunks == 1) {
      const ZmvTrailer& t = reader.Trailer();
      const bool exported = reader.ExportAudio(zau.c_str());
      const std::string written = ReadAll(zau);
      if (exported) {
        Check(t.AudioLength > 0 && t.AudioOffset >= 0);
        Check(written ==
              std::string(reinterpret_cast<const char*>(data) + t.AudioOffset, static_cast<size_t>(t.AudioLength)));
      } else {
        Check(written == kOld);
      }
    }
  }
  Check(reader.NextChunk() == nullptr);
  reader.ExportAudio(zau.c_str());
  reader.Close();
  return 0;
}
