// The outside readers tests hold AVI files against: ffprobe (FFmpeg) and GStreamer's avidemux,
// run as programs. Each answer says whether the tool was there, so a test can skip with a
// message instead of failing on a machine without it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace plat::riffwalk {

// The path of a program found on PATH, or "".
std::string FindProgram(const std::string& name);

struct ProbePacket {
  int stream = -1;
  uint64_t size = 0;
  int64_t pos = -1;  // file offset of the payload as ffprobe reports it
  bool key = false;
};

struct ProbeStream {
  int index = -1;
  std::string codecType;                      // "video", "audio"
  std::map<std::string, std::string> fields;  // everything ffprobe printed for it
  double Number(const std::string& key, double otherwise = -1) const;
};

struct ProbeResult {
  bool available = false;  // ffprobe was found
  int status = -1;
  std::string errors;  // its standard error: empty for a file it reads without a warning
  std::vector<ProbeStream> streams;
  std::vector<ProbePacket> packets;  // in the order ffprobe read them
  // The standard error without the three lines ffprobe prints for a stream whose codec it
  // does not know (VOK1 has no decoder anywhere): what is left is a real complaint.
  std::string ErrorsBesidesUnknownCodec() const;
};

// ffprobe -v warning -show_packets -show_streams <path>.
ProbeResult Ffprobe(const std::string& path);

struct GstStream {
  std::string pad;                 // "video_0", "audio_0"
  std::vector<std::string> files;  // one file a buffer (per buffer), or the whole stream in one
  std::vector<uint64_t> sizes;     // bytes of each buffer (per buffer)
  uint64_t bytes = 0;              // all of them
  double end = 0;                  // the last buffer's time stamp plus its duration, seconds (per buffer)
};

struct GstResult {
  bool available = false;  // gst-launch-1.0 was found
  int status = -1;
  std::string output;  // what it printed
  std::vector<GstStream> streams;
  bool Failed() const;  // a non-zero exit, or an error or warning message
};

// filesrc ! avidemux, each of its video_N and audio_N pads into files under `outDir`: with
// `perBuffer`, one file a buffer with its time stamp and duration (multifilesink messages),
// else one file a stream. The paths must not contain blanks (gst-launch splits on them).
GstResult GstDemux(const std::string& path, int videoStreams, int audioStreams, const std::string& outDir,
                   bool perBuffer = true);

}  // namespace plat::riffwalk
