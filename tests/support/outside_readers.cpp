/*
 * Runs ffprobe and gst-launch-1.0 as child processes on a media file and turns what they print
 * into records a test can compare. Both wrappers look their tool up with FindProgram first and
 * return a default result when it is missing, so the other fields mean something only once
 * available is true. Ffprobe parses the bracketed sections of standard output. GstDemux builds a
 * pipeline with one file sink a pad and then takes the sizes from the files the sinks wrote.
 */
#include "outside_readers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>

#include "testsupport.h"

namespace plat::riffwalk {

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty element of PATH means the current directory, so "/usr/bin::/bin" tries ./name
    // second.
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

double ProbeStream::Number(const std::string& key, double otherwise) const {
  auto it = fields.find(key);
  if (it == fields.end()) return otherwise;
  char* end = nullptr;
  double v = std::strtod(it->second.c_str(), &end);
  // strtod leaves end at the start when it finds no number, as in "N/A", and the fallback is
  // returned. Text behind a leading number is ignored: "30000/1001" gives 30000.
  return end && end != it->second.c_str() ? v : otherwise;
}

ProbeResult Ffprobe(const std::string& path) {
  ProbeResult r;
  std::string exe = FindProgram("ffprobe");
  if (exe.empty()) return r;
  r.available = true;
  auto run = testing_support::Run({exe, "-v", "warning", "-show_packets", "-show_streams", path}, {}, 600);
  r.status = run.status;
  r.errors = run.err;
  std::istringstream in(run.out);
  std::string line, section;
  std::map<std::string, std::string> fields;
  while (std::getline(in, line)) {
    if (line == "[PACKET]" || line == "[STREAM]") {
      section = line;
      fields.clear();
    } else if (line == "[/PACKET]") {
      ProbePacket p;
      p.stream = std::atoi(fields["stream_index"].c_str());
      p.size = std::strtoull(fields["size"].c_str(), nullptr, 10);
      // -1 marks a packet without a known position, since 0 could be a real offset.
      p.pos = fields["pos"] == "N/A" ? -1 : std::strtoll(fields["pos"].c_str(), nullptr, 10);
      p.key = fields["flags"].find('K') != std::string::npos;
      r.packets.push_back(p);
    } else if (line == "[/STREAM]") {
      ProbeStream s;
      s.index = std::atoi(fields["index"].c_str());
      s.codecType = fields["codec_type"];
      s.fields = fields;
      r.streams.push_back(std::move(s));
    } else if (!section.empty()) {
      auto eq = line.find('=');
      if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return r;
}

std::string ProbeResult::ErrorsBesidesUnknownCodec() const {
  if (errors.find("unknown codec") == std::string::npos) return errors;
  std::istringstream in(errors);
  std::string line, rest;
  while (std::getline(in, line))
    if (line.find("unknown codec") == std::string::npos &&
        line.find("Consider increasing the value for the 'analyzeduration'") == std::string::npos &&
        line.find("Unsupported codec with id 0 for input stream") == std::string::npos)
      rest += line + "\n";
  return rest;
}

bool GstResult::Failed() const {
  return status != 0 || output.find("ERROR") != std::string::npos || output.find("WARNING") != std::string::npos;
}

GstResult GstDemux(const std::string& path, int videoStreams, int audioStreams, const std::string& outDir,
                   bool perBuffer) {
  GstResult r;
  std::string exe = FindProgram("gst-launch-1.0");
  if (exe.empty()) return r;
  r.available = true;
  std::vector<std::string> argv = {exe, "-m", "filesrc", "location=" + path, "!", "avidemux", "name=d"};
  std::vector<std::string> pads;
  for (int i = 0; i < videoStreams; ++i) pads.push_back("video_" + std::to_string(i));
  for (int i = 0; i < audioStreams; ++i) pads.push_back("audio_" + std::to_string(i));
  for (auto& pad : pads) {
    // Each pad gets its own branch, as in "d.video_0 ! queue ! sink". The queue gives the branch a
    // thread of its own, so one sink waiting for data does not stall the demuxer while it feeds
    // another.
    for (const char* part : {".", "!", "queue", "!"}) argv.push_back(part[0] == '.' ? "d." + pad : part);
    if (perBuffer) {
      argv.insert(argv.end(),
                  {"multifilesink", "name=" + pad, "location=" + outDir + "/" + pad + "_%06d", "post-messages=true"});
    } else {
      argv.insert(argv.end(), {"filesink", "name=" + pad, "location=" + outDir + "/" + pad + ".bin"});
    }
  }
  auto run = testing_support::Run(argv, {}, perBuffer ? 120 : 900);
  r.status = run.status;
  r.output = run.out + run.err;

  std::map<std::string, GstStream> streams;
  for (auto& pad : pads) streams[pad].pad = pad;
  if (perBuffer) {
    // Got message #71 from element "video_0" (element): GstMultiFileSink, filename=(string)/x/video_0_000000,
    // index=(int)0, timestamp=(guint64)0, ..., duration=(guint64)100000000, ...
    static const std::regex kMessage(
        R"re(from element "(\w+)" \(element\): GstMultiFileSink, filename=\(string\)([^,]*), index=\(int\)(\d+), timestamp=\(guint64\)(\d+),.* duration=\(guint64\)(\d+),)re");
    std::istringstream in(run.out);
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      // The sinks are named after their pads, so m[1] finds the stream directly; messages of other
      // elements are skipped.
      if (!std::regex_search(line, m, kMessage) || !streams.count(m[1])) continue;
      GstStream& s = streams[m[1]];
      s.files.push_back(m[2]);
      uint64_t size = testing_support::ReadFile(m[2]).size();
      s.sizes.push_back(size);
      s.bytes += size;
      double ts = double(std::strtoull(m[4].str().c_str(), nullptr, 10)) / 1e9;
      double dur = double(std::strtoull(m[5].str().c_str(), nullptr, 10)) / 1e9;
      // A buffer without a duration reports the largest 64-bit number, about 1.8e10 seconds after
      // the division, so a duration of 1e9 seconds or more counts as 0.
      s.end = std::max(s.end, ts + (dur < 1e9 ? dur : 0));
    }
  } else {
    for (auto& [pad, s] : streams) {
      s.files.push_back(outDir + "/" + pad + ".bin");
      struct stat st;
      if (::stat(s.files[0].c_str(), &st) == 0) s.bytes = uint64_t(st.st_size);
    }
  }
  // The result follows pads, video before audio, and not the map's order, in which audio_0 would
  // precede video_0. A pad that delivered nothing still has its entry, with 0 bytes.
  for (auto& pad : pads) r.streams.push_back(streams[pad]);
  return r;
}

}  // namespace plat::riffwalk
