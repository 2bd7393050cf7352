// zmvgen: writes a ZMV movie from command-line options, for benchmarks, the sample movie and
// tests that run programs. Frame payloads are opaque test patterns (the Vok bitstream is not
// ours to produce); the audio is a generated tone or the bytes of a given WAV file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "zmvgen.h"

namespace {

const char kUsage[] =
    "usage: zmvgen [options] OUTPUT.zmv\n"
    "  --frames N        number of frames (default 30)\n"
    "  --size WxH        picture size, each 0..255 (default 160x120)\n"
    "  --frame-ms D      frame duration in milliseconds (TimeNumerator D, TimeDivisor 1)\n"
    "  --time NUM/DIV    TimeNumerator and TimeDivisor (default 1000/15)\n"
    "  --payload BYTES   payload bytes per frame (default 1200)\n"
    "  --audio KIND      none (default), tone, wav:FILE (embedded), or external\n"
    "  --audio-first     place the embedded audio before the video\n"
    "  --companion       with --audio external, also write a tone as the companion .zau file\n"
    "  --rate HZ         tone sample rate (default 8000)\n"
    "  --channels N      tone channels (default 1)\n"
    "  --bits 8|16       tone sample size (default 16)\n";

bool ParseLong(const std::string& text, long min, long max, long& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  out = v;
  return true;
}

bool ParsePair(const std::string& text, char sep, long min, long max, long& a, long& b) {
  const size_t at = text.find(sep);
  if (at == std::string::npos) return false;
  return ParseLong(text.substr(0, at), min, max, a) && ParseLong(text.substr(at + 1), min, max, b);
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "zmvgen: %s\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long frames = 30, width = 160, height = 120, numerator = 1000, divisor = 15, payload = 1200;
  long rate = 8000, channels = 1, bits = 16;
  std::string audio = "none", output;
  bool audioFirst = false, companion = false;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--audio-first") {
      audioFirst = true;
    } else if (arg == "--companion") {
      companion = true;
    } else if (arg == "--frames") {
      if (!value(v) || !ParseLong(v, 0, 10'000'000, frames)) return Fail("--frames wants a count");
    } else if (arg == "--size") {
      if (!value(v) || !ParsePair(v, 'x', 0, 255, width, height)) return Fail("--size wants WxH, each 0..255");
    } else if (arg == "--frame-ms") {
      if (!value(v) || !ParseLong(v, INT32_MIN, INT32_MAX, numerator)) return Fail("--frame-ms wants milliseconds");
      divisor = 1;
    } else if (arg == "--time") {
      if (!value(v) || !ParsePair(v, '/', INT32_MIN, INT32_MAX, numerator, divisor))
        return Fail("--time wants NUM/DIV");
    } else if (arg == "--payload") {
      if (!value(v) || !ParseLong(v, 0, 100'000'000, payload)) return Fail("--payload wants a byte count");
    } else if (arg == "--audio") {
      if (!value(v)) return Fail("--audio wants none, tone, wav:FILE or external");
      audio = v;
    } else if (arg == "--rate") {
      if (!value(v) || !ParseLong(v, 1, 1'000'000, rate)) return Fail("--rate wants a sample rate");
    } else if (arg == "--channels") {
      if (!value(v) || !ParseLong(v, 1, 16, channels)) return Fail("--channels wants 1..16");
    } else if (arg == "--bits") {
      if (!value(v) || (v != "8" && v != "16")) return Fail("--bits wants 8 or 16");
      bits = std::stol(v);
    } else if (!arg.empty() && arg[0] == '-') {
      return Fail("unknown option " + arg + "\n" + kUsage);
    } else if (output.empty()) {
      output = arg;
    } else {
      return Fail("more than one output file given");
    }
  }
  if (output.empty()) return Fail(std::string("no output file given\n") + kUsage);

  zmvgen::MovieSpec spec;
  spec.chunks = zmvgen::Frames(static_cast<uint32_t>(frames), static_cast<size_t>(payload));
  spec.width = static_cast<uint8_t>(width);
  spec.height = static_cast<uint8_t>(height);
  spec.timeNumerator = static_cast<int32_t>(numerator);
  spec.timeDivisor = static_cast<int32_t>(divisor);
  spec.audioFirst = audioFirst;

  zmvgen::WavFormat fmt{static_cast<uint32_t>(rate), static_cast<uint16_t>(channels), static_cast<uint16_t>(bits)};
  const int64_t frameMs = divisor != 0 ? numerator / divisor : 0;
  const int64_t totalMs = frameMs > 0 ? frameMs * frames : 0;
  const uint32_t toneMs = static_cast<uint32_t>(totalMs > 3'600'000 ? 3'600'000 : totalMs);

  if (audio == "none") {
    spec.audio = zmvgen::Audio::None;
  } else if (audio == "tone") {
    spec.audio = zmvgen::Audio::Embedded;
    spec.audioBytes = zmvgen::MakeToneWav(fmt, toneMs);
  } else if (audio.rfind("wav:", 0) == 0) {
    std::ifstream in(audio.substr(4), std::ios::binary);
    if (!in) return Fail("cannot read " + audio.substr(4));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    spec.audio = zmvgen::Audio::Embedded;
    spec.audioBytes = bytes.str();
  } else if (audio == "external") {
    spec.audio = zmvgen::Audio::External;
  } else {
    return Fail("--audio wants none, tone, wav:FILE or external");
  }
  if (companion && spec.audio != zmvgen::Audio::External) return Fail("--companion goes with --audio external");

  const zmvgen::BuiltMovie movie = zmvgen::Build(spec);
  if (!zmvgen::WriteFile(output, movie.bytes)) return Fail("cannot write " + output);
  if (companion) {
    const std::string zau = zmvgen::CompanionPath(output);
    if (!zmvgen::WriteFile(zau, zmvgen::MakeToneWav(fmt, toneMs))) return Fail("cannot write " + zau);
  }
  return 0;
}
