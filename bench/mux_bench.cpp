// The AVI multiplexer and file writer without the source filter's pacing: a test source hands
// frames as zmvgen makes them (zmvgen::FramePayload) to the platform's graph as fast as the
// graph takes them, the capture graph builder makes the multiplexer and the writer, and the
// run is timed from Run until the graph has stopped (the file synced and renamed into place).
// The payloads are made before the timed part: up to POOL_MB of distinct frames, repeated in
// turn for longer streams, so the figure is the graph's and the writer's, not the generator's.
// bench/convert_bench.sh runs it by hand beside dd and ffmpeg writing the same bytes; nothing
// in CI runs it.
//
//   movrin_mux_bench FRAMES PAYLOAD_BYTES OUT.avi [WIDTHxHEIGHT] [FRAME_MS] [POOL_MB]
// (POOL_MB: the distinct frames' bytes, default 64; a small pool shows the graph's own memory)
// prints "frames=... bytes=... run_seconds=... mb_per_second=...".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "streams.h"
#include "test_source.h"
#include "zmvgen.h"

namespace {

constexpr DWORD kVok1 = MAKEFOURCC('V', 'O', 'K', '1');

// The type the Vok source offers for a movie of this size and frame duration.
CMediaType VokType(LONG width, LONG height, LONG frameMs) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  const GUID subtype = MediaSubtypeFromFourCC(kVok1);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  mt.SetTemporalCompression(FALSE);
  mt.SetVariableSize();
  VIDEOINFO vi{};
  vi.rcSource = {0, 0, width, height};
  vi.rcTarget = vi.rcSource;
  vi.AvgTimePerFrame = REFERENCE_TIME(frameMs) * 10000;
  vi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vi.bmiHeader.biWidth = width;
  vi.bmiHeader.biHeight = height;
  vi.bmiHeader.biPlanes = 1;
  vi.bmiHeader.biCompression = kVok1;
  mt.SetFormat(reinterpret_cast<const BYTE*>(&vi), sizeof vi);
  return mt;
}

int Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "movrin_mux_bench: %s (hr=0x%08X)\n", what, static_cast<unsigned>(hr));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: movrin_mux_bench FRAMES PAYLOAD_BYTES OUT.avi [WIDTHxHEIGHT] [FRAME_MS] [POOL_MB]\n");
    return 2;
  }
  const uint32_t frames = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const size_t payload = std::strtoul(argv[2], nullptr, 10);
  const std::string out = argv[3];
  long width = 160, height = 120, frameMs = 66;
  if (argc > 4) std::sscanf(argv[4], "%ldx%ld", &width, &height);
  if (argc > 5) frameMs = std::strtol(argv[5], nullptr, 10);
  const size_t poolBytes = (argc > 6 ? std::strtoul(argv[6], nullptr, 10) : 64) << 20;

  TestSourceScript script;
  script.type = VokType(width, height, frameMs);
  const size_t distinct = std::min<size_t>(frames, std::max<size_t>(1, poolBytes / std::max<size_t>(payload, 1)));
  for (size_t i = 0; i < distinct; ++i) {
    const std::string bytes = zmvgen::FramePayload(static_cast<uint32_t>(i), payload);
    script.payloads.emplace_back(bytes.begin(), bytes.end());
  }
  script.repeatedCount = static_cast<int>(frames);
  script.frameDuration = REFERENCE_TIME(frameMs) * 10000;
  script.buffers = {1, 250000, 1, 0};  // what the Vok source asks for

  CoInitialize(nullptr);
  IGraphBuilder* graph = nullptr;
  ICaptureGraphBuilder2* builder = nullptr;
  IBaseFilter* mux = nullptr;
  IFileSinkFilter* sink = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* events = nullptr;
  CTestSource* source = CTestSource::Create(script);
  int status = 0;
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph));
  if (FAILED(hr)) return Fail("no graph manager", hr);
  hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                        reinterpret_cast<void**>(&builder));
  if (FAILED(hr)) return Fail("no capture graph builder", hr);
  builder->SetFiltergraph(graph);
  const std::wstring wideOut = plat::Widen(out);
  if (FAILED(hr = builder->SetOutputFileName(&MEDIASUBTYPE_Avi, wideOut.c_str(), &mux, &sink)))
    return Fail("SetOutputFileName", hr);
  if (FAILED(hr = graph->AddFilter(source, L"Source"))) return Fail("AddFilter", hr);
  if (FAILED(hr = builder->RenderStream(nullptr, nullptr, static_cast<IBaseFilter*>(source), nullptr, mux)))
    return Fail("RenderStream", hr);
  IConfigAviMux* config = nullptr;
  if (mux->QueryInterface(IID_IConfigAviMux, reinterpret_cast<void**>(&config)) == S_OK) {
    config->SetOutputCompatibilityIndex(TRUE);
    config->Release();
  }
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));

  const auto start = std::chrono::steady_clock::now();
  if (FAILED(hr = control->Run())) return Fail("Run", hr);
  LONG code = 0;
  hr = events->WaitForCompletion(static_cast<LONG>(INFINITE), &code);
  control->Stop();  // the file is whole once the graph has stopped
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (FAILED(hr) || code != EC_COMPLETE) status = Fail("the run did not complete", hr);

  events->Release();
  control->Release();
  sink->Release();
  mux->Release();
  builder->Release();
  source->Release();
  graph->Release();

  WIN32_FILE_ATTRIBUTE_DATA info{};
  GetFileAttributesExA(out.c_str(), GetFileExInfoStandard, &info);
  const double bytes = double(info.nFileSizeHigh) * 4294967296.0 + info.nFileSizeLow;
  std::printf("frames=%u bytes=%.0f run_seconds=%.4f mb_per_second=%.1f\n", frames, bytes, seconds,
              seconds > 0 ? bytes / seconds / 1e6 : 0.0);
  return status;
}
