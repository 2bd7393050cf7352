// The AVI multiplexer and the file writer as a graph runs them: scripted sources connected to
// the multiplexer's input pins, its output to the file writer, a real file on disk, held
// against the RIFF walker and ffprobe. Pins are connected directly; the recording graph
// collects the events.
#include "avi_mux.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "avi_test_support.h"
#include "file_writer.h"
#include "outside_readers.h"
#include "riff_walker.h"
#include "run_end_support.h"
#include "test_graph.h"
#include "test_source.h"
#include "testsupport.h"

namespace {

using plat::riffwalk::AviInfo;
using plat::riffwalk::WalkAvi;
using testing_support::TempDir;
using testing_support::TempPrefix;

constexpr DWORD kWait = 20000;  // ms; a bound for waits that normally end at once

template <typename T>
T* Make(CUnknown*(WINAPI* create)(LPUNKNOWN, HRESULT*), REFIID iid) {
  HRESULT hr = S_OK;
  CUnknown* object = create(nullptr, &hr);
  EXPECT_TRUE(object && SUCCEEDED(hr));
  T* out = nullptr;
  object->NonDelegatingQueryInterface(iid, reinterpret_cast<void**>(&out));
  return out;
}

CMediaType VideoType(int width, int height, REFERENCE_TIME avgTimePerFrame, DWORD compression = BI_RGB) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_RGB24);
  mt.SetFormatType(&FORMAT_VideoInfo);
  VIDEOINFO vi{};
  vi.rcSource = {0, 0, width, height};
  vi.rcTarget = {0, 0, width, height};
  vi.AvgTimePerFrame = avgTimePerFrame;
  vi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vi.bmiHeader.biWidth = width;
  vi.bmiHeader.biHeight = height;
  vi.bmiHeader.biPlanes = 1;
  vi.bmiHeader.biBitCount = compression == BI_RGB ? 24 : 0;
  vi.bmiHeader.biCompression = compression;
  mt.SetFormat(reinterpret_cast<const BYTE*>(&vi), sizeof vi);
  mt.SetSampleSize(0);
  return mt;
}

CMediaType AudioType(const plat::avi::AudioFormat& format) {
  CMediaType mt(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  mt.SetFormat(format.waveFormat.data(), ULONG(format.waveFormat.size()));
  return mt;
}

TestSourceScript VideoScript(int frames, size_t size, REFERENCE_TIME avg = 400000) {
  TestSourceScript s;
  s.type = VideoType(16, 16, avg);
  for (int i = 0; i < frames; ++i) s.payloads.push_back(avitest::Payload(0, uint64_t(i), size));
  s.frameDuration = avg;
  s.buffers = {1, 65536, 1, 0};
  return s;
}

TestSourceScript AudioScript(int packets, size_t size) {
  TestSourceScript s;
  s.type = AudioType(avitest::Pcm(22050, 1, 16));
  for (int i = 0; i < packets; ++i) s.payloads.push_back(avitest::Payload(1, uint64_t(i), size));
  s.frameDuration = REFERENCE_TIME(size) * 10000000 / 44100;
  s.buffers = {1, 65536, 1, 0};
  return s;
}

IPin* Pin(IBaseFilter* f, const wchar_t* name) {
  IPin* pin = nullptr;
  f->FindPin(name, &pin);
  if (pin) pin->Release();  // the filter keeps it alive
  return pin;
}

int PinCount(IBaseFilter* f) {
  IEnumPins* e = nullptr;
  f->EnumPins(&e);
  int n = 0;
  IPin* p = nullptr;
  while (e->Next(1, &p, nullptr) == S_OK) {
    ++n;
    p->Release();
  }
  e->Release();
  return n;
}

// Sources -> AVI mux -> file writer -> a file, in a recording graph.
struct Rig {
  explicit Rig(const std::vector<TestSourceScript>& scripts, const std::wstring& file = L"")
      : graph(CTestGraph::Create()),
        mux(Make<IBaseFilter>(CAviMux::CreateInstance, IID_IBaseFilter)),
        writer(Make<IBaseFilter>(CFileWriter::CreateInstance, IID_IBaseFilter)) {
    path = dir / "out.avi";
    graph->AddFilter(mux, L"Mux");
    graph->AddFilter(writer, L"Writer");
    IFileSinkFilter* sinkFilter = nullptr;
    writer->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sinkFilter));
    std::wstring name = file.empty() ? std::wstring(path.begin(), path.end()) : file;
    setFileName = sinkFilter->SetFileName(name.c_str(), nullptr);
    sinkFilter->Release();
    outputConnected = graph->ConnectDirect(Pin(mux, L"AVI Out"), Pin(writer, L"in"), nullptr);
    for (size_t i = 0; i < scripts.size(); ++i) {
      sources.push_back(CTestSource::Create(scripts[i]));
      graph->AddFilter(sources.back(), (L"Source " + std::to_wstring(i)).c_str());
      wchar_t input[16];
      std::swprintf(input, 16, L"Input %02d", int(i) + 1);
      connected.push_back(graph->ConnectDirect(sources.back()->OutputPin(), Pin(mux, input), nullptr));
    }
  }
  ~Rig() {
    Stop();
    for (auto* s : sources) s->Release();
    mux->Release();
    writer->Release();
    graph->Release();
  }
  IConfigAviMux* Config() {
    IConfigAviMux* c = nullptr;
    mux->QueryInterface(IID_IConfigAviMux, reinterpret_cast<void**>(&c));
    if (c) c->Release();
    return c;
  }
  // The graph's order: downstream first.
  HRESULT Run() {
    HRESULT hr = writer->Run(0);
    if (SUCCEEDED(hr)) hr = mux->Run(0);
    for (auto* s : sources)
      if (SUCCEEDED(hr)) hr = s->Run(0);
    return hr;
  }
  void StopFilters() {
    writer->Stop();
    mux->Stop();
    for (auto* s : sources) s->Stop();
  }
  // Then, as the graph manager does, the run's outcome: the file writer puts its file in
  // place only after a run that completed without an error.
  void Stop() {
    StopFilters();
    const int completes = Count(EC_COMPLETE), errors = Count(EC_ERRORABORT);
    EndRun(writer, completes > completesBefore && errors == errorsBefore ? S_OK : E_FAIL);
    completesBefore = completes;
    errorsBefore = errors;
  }
  // The file the writer is writing, before the run's end puts it in place.
  std::string Temporary() const {
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.path().filename().string().rfind(".~", 0) == 0) return e.path().string();
    return "";
  }
  int Count(LONG code) {
    int n = 0;
    for (auto& e : graph->Events()) n += e.code == code;
    return n;
  }

  int completesBefore = 0, errorsBefore = 0;  // the events before the current run
  TempPrefix prefix;
  TempDir dir;
  std::string path;
  CTestGraph* graph;
  IBaseFilter* mux;
  IBaseFilter* writer;
  std::vector<CTestSource*> sources;
  HRESULT setFileName = E_FAIL, outputConnected = E_FAIL;
  std::vector<HRESULT> connected;
};

TEST(AviMux, VideoAndAudioFromTwoThreadsMakeAFileEveryReaderReads) {
  Rig rig({VideoScript(50, 768), AudioScript(20, 4410)});
  ASSERT_EQ(rig.setFileName, S_OK);
  ASSERT_EQ(rig.outputConnected, S_OK);
  ASSERT_EQ(rig.connected, (std::vector<HRESULT>{S_OK, S_OK}));
  // What the converter asks for.
  ASSERT_EQ(rig.Config()->SetOutputCompatibilityIndex(TRUE), S_OK);
  ASSERT_EQ(rig.Config()->SetMasterStream(1), S_OK);
  ASSERT_EQ(rig.Run(), S_OK);
  ASSERT_TRUE(rig.graph->WaitForEvent(EC_COMPLETE, kWait));
  rig.Stop();
  EXPECT_EQ(rig.Count(EC_COMPLETE), 1);
  EXPECT_EQ(rig.Count(EC_ERRORABORT), 0);
  for (auto& e : rig.graph->Events())
    if (e.code == EC_COMPLETE) {
      EXPECT_EQ(e.param2, reinterpret_cast<LONG_PTR>(rig.writer));
    }

  AviInfo info = WalkAvi(rig.path);
  ASSERT_TRUE(info.ok()) << info.Report();
  ASSERT_EQ(info.streams.size(), 2u);
  const auto& video = info.streams[0];
  ASSERT_EQ(video.packets.size(), 50u);
  for (size_t i = 0; i < 50; ++i) EXPECT_EQ(video.packets[i].bytes, avitest::Payload(0, i, 768)) << i;
  std::vector<uint8_t> audio, wanted;
  for (auto& p : info.streams[1].packets) audio.insert(audio.end(), p.bytes.begin(), p.bytes.end());
  for (int i = 0; i < 20; ++i) {
    auto p = avitest::Payload(1, uint64_t(i), 4410);
    wanted.insert(wanted.end(), p.begin(), p.end());
  }
  EXPECT_EQ(audio, wanted);
  EXPECT_TRUE(info.hasIdx1);
  EXPECT_EQ(video.strf.size(), 40u);  // the bitmap header alone: a VIDEOINFO's unused colour table stays out
  // The audio (2 s) paces the video (50 frames declared at 25 a second, 2 s too): 25/1.
  EXPECT_EQ(video.rate, 25u);
  EXPECT_EQ(video.scale, 1u);
  EXPECT_LE(info.maxAudioLead, 0.75);

  auto probe = plat::riffwalk::Ffprobe(rig.path);
  ASSERT_TRUE(probe.available) << "ffprobe is missing (scripts/deps.sh installs it)";
  EXPECT_EQ(probe.errors, "");
  EXPECT_EQ(probe.streams.size(), 2u);
}

// Frames of 64 KiB and more go to the file in samples that hold the source's own, smaller ones
// are copied; with sound interleaved, some wait in the queue first. The file is the same: every
// byte where a reader expects it. The input pin's allocator lends the source a second buffer.
TEST(AviMux, LargeFramesHeldAndSmallOnesCopiedMakeTheSameFile) {
  auto size = [](int i) { return size_t(i % 3 == 0 ? 30000 : i % 3 == 1 ? 65536 : 150001); };
  TestSourceScript video = VideoScript(0, 0);
  for (int i = 0; i < 45; ++i) video.payloads.push_back(avitest::Payload(0, uint64_t(i), size(i)));
  video.buffers = {1, 250000, 1, 0};  // what the Vok source asks for
  Rig rig({video, AudioScript(20, 4410)});
  ASSERT_EQ(rig.connected, (std::vector<HRESULT>{S_OK, S_OK}));
  IMemInputPin* input = nullptr;
  ASSERT_EQ(Pin(rig.mux, L"Input 01")->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)), S_OK);
  IMemAllocator* allocator = nullptr;
  ASSERT_EQ(input->GetAllocator(&allocator), S_OK);
  ALLOCATOR_PROPERTIES granted{};
  EXPECT_EQ(allocator->GetProperties(&granted), S_OK);
  EXPECT_EQ(granted.cBuffers, 2);
  EXPECT_EQ(granted.cbBuffer, 250000);
  allocator->Release();
  input->Release();

  ASSERT_EQ(rig.Run(), S_OK);
  ASSERT_TRUE(rig.graph->WaitForEvent(EC_COMPLETE, kWait));
  rig.Stop();
  EXPECT_EQ(rig.Count(EC_ERRORABORT), 0);
  AviInfo info = WalkAvi(rig.path);
  ASSERT_TRUE(info.ok()) << info.Report();
  const auto& packets = info.streams.at(0).packets;
  ASSERT_EQ(packets.size(), 45u);
  for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(packets[i].bytes, video.payloads[i]) << i;
  auto probe = plat::riffwalk::Ffprobe(rig.path);
  ASSERT_TRUE(probe.available) << "ffprobe is missing (scripts/deps.sh installs it)";
  EXPECT_EQ(probe.errors, "");
}

// How far the file has got, as a file-writing application asks the multiplexer: nothing
// before the run; once every stream has ended, all of the video's frames and the time of the
// longest stream. Nothing can be seeked.
TEST(AviMux, SeekingTellsTheFramesAndTheTimeHandedToTheFile) {
  Rig rig({VideoScript(50, 768), AudioScript(20, 4410)});  // 2 s each
  ASSERT_EQ(rig.connected, (std::vector<HRESULT>{S_OK, S_OK}));
  IMediaSeeking* seeking = nullptr;
  ASSERT_EQ(rig.mux->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
  DWORD caps = 0;
  EXPECT_EQ(seeking->GetCapabilities(&caps), S_OK);
  EXPECT_EQ(caps, DWORD{AM_SEEKING_CanGetCurrentPos});
  EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_FRAME), S_OK);
  EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_NONE), S_FALSE);
  EXPECT_EQ(seeking->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
  LONGLONG position = -1, stop = 0;
  EXPECT_EQ(seeking->GetCurrentPosition(&position), S_OK);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(seeking->SetPositions(&position, 0, &stop, 0), E_NOTIMPL);
  EXPECT_EQ(seeking->GetDuration(&stop), E_NOTIMPL);

  ASSERT_EQ(rig.Run(), S_OK);
  ASSERT_TRUE(rig.graph->WaitForEvent(EC_COMPLETE, kWait));
  EXPECT_EQ(seeking->GetCurrentPosition(&position), S_OK);
  EXPECT_EQ(position, 20000000);  // 2 s in 100-ns units
  ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  EXPECT_EQ(seeking->GetCurrentPosition(&position), S_OK);
  EXPECT_EQ(position, 50);
  EXPECT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_NONE), E_INVALIDARG);
  EXPECT_EQ(seeking->IsUsingTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  seeking->Release();
  rig.Stop();
}

TEST(AviMux, VokVideoKeepsItsFormatAndFrameTime) {
  // The camcorder's type: VIDEOINFO of 1128 bytes, FOURCC VOK1, 66 ms a frame.
  TestSourceScript video = VideoScript(12, 900, 660000);
  video.type = VideoType(160, 120, 660000, MAKEFOURCC('V', 'O', 'K', '1'));
  Rig rig({video});
  ASSERT_EQ(rig.connected, std::vector<HRESULT>{S_OK});
  ASSERT_EQ(rig.Run(), S_OK);
  ASSERT_TRUE(rig.graph->WaitForEvent(EC_COMPLETE, kWait));
  rig.Stop();
  AviInfo info = WalkAvi(rig.path);
  ASSERT_TRUE(info.ok()) << info.Report();
  const auto& v = info.streams.at(0);
  EXPECT_EQ(v.fccHandler, MAKEFOURCC('V', 'O', 'K', '1'));
  EXPECT_EQ(v.compression, MAKEFOURCC('V', 'O', 'K', '1'));
  EXPECT_EQ(v.strf.size(), 40u);
  EXPECT_EQ(v.rate * 660000ull, v.scale * 10000000ull);  // 10^7 / AvgTimePerFrame
  EXPECT_EQ(info.width, 160u);
  EXPECT_EQ(info.height, 120u);
  EXPECT_EQ(v.frameRight, 160);
  EXPECT_EQ(v.frameBottom, 120);
  EXPECT_EQ(v.packets.size(), 12u);
  auto probe = plat::riffwalk::Ffprobe(rig.path);
  ASSERT_TRUE(probe.available) << "ffprobe is missing (scripts/deps.sh installs it)";
  EXPECT_EQ(probe.ErrorsBesidesUnknownCodec(), "");
}

TEST(AviMux, AFreeInputPinAppearsOnEachConnection) {
  Rig rig({});
  EXPECT_EQ(PinCount(rig.mux), 2);  // AVI Out, Input 01
  CTestSource* a = CTestSource::Create(VideoScript(1, 10));
  CTestSource* b = CTestSource::Create(AudioScript(1, 10));
  ASSERT_EQ(rig.graph->ConnectDirect(a->OutputPin(), Pin(rig.mux, L"Input 01"), nullptr), S_OK);
  EXPECT_EQ(PinCount(rig.mux), 3);
  ASSERT_NE(Pin(rig.mux, L"Input 02"), nullptr);
  ASSERT_EQ(rig.graph->ConnectDirect(b->OutputPin(), Pin(rig.mux, L"Input 02"), nullptr), S_OK);
  EXPECT_EQ(PinCount(rig.mux), 4);
  IPin* free = Pin(rig.mux, L"Input 03");
  ASSERT_NE(free, nullptr);
  IPin* peer = nullptr;
  EXPECT_EQ(free->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  PIN_DIRECTION dir;
  free->QueryDirection(&dir);
  EXPECT_EQ(dir, PINDIR_INPUT);
  // A refused connection makes no new pin.
  CTestSource* c = CTestSource::Create(VideoScript(1, 10, 0));
  EXPECT_TRUE(FAILED(rig.graph->ConnectDirect(c->OutputPin(), free, nullptr)));
  EXPECT_EQ(PinCount(rig.mux), 4);
  rig.graph->Disconnect(a->OutputPin());
  rig.graph->Disconnect(Pin(rig.mux, L"Input 01"));
  rig.graph->Disconnect(b->OutputPin());
  rig.graph->Disconnect(Pin(rig.mux, L"Input 02"));
  a->Release();
  b->Release();
  c->Release();
}

TEST(AviMux, RefusesTypesItCannotWrite) {
  auto noBlockAlign = avitest::Pcm(22050, 1, 16);
  noBlockAlign.waveFormat[12] = 0;
  CMediaType shortVideo = VideoType(16, 16, 400000);
  shortVideo.ReAllocFormatBuffer(60);
  CMediaType otherFormat = VideoType(16, 16, 400000);
  otherFormat.SetFormatType(&FORMAT_VideoInfo2);
  CMediaType text(&MEDIATYPE_Text);
  struct Case {
    const char* name;
    CMediaType type;
  };
  const Case cases[] = {
      {"AvgTimePerFrame 0", VideoType(16, 16, 0)},
      {"AvgTimePerFrame negative", VideoType(16, 16, -1)},
      {"video format shorter than VIDEOINFOHEADER", shortVideo},
      {"video in another format type", otherFormat},
      {"audio with nBlockAlign 0", AudioType(noBlockAlign)},
      {"text", text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig({});
    TestSourceScript s = VideoScript(1, 10);
    s.type = c.type;
    CTestSource* source = CTestSource::Create(s);
    HRESULT hr = rig.graph->ConnectDirect(source->OutputPin(), Pin(rig.mux, L"Input 01"), nullptr);
    EXPECT_TRUE(FAILED(hr));
    IPin* input = Pin(rig.mux, L"Input 01");
    EXPECT_EQ(input->QueryAccept(&c.type), S_FALSE);
    source->Release();
  }
}

TEST(AviMux, ConfigAviMuxKeepsItsSettingsWhileStopped) {
  Rig rig({VideoScript(200, 100)});
  IConfigAviMux* c = rig.Config();
  ASSERT_NE(c, nullptr);
  LONG master = 7;
  BOOL index = FALSE;
  EXPECT_EQ(c->GetMasterStream(&master), S_OK);
  EXPECT_EQ(master, -1);
  EXPECT_EQ(c->GetOutputCompatibilityIndex(&index), S_OK);
  EXPECT_EQ(index, TRUE);
  EXPECT_EQ(c->GetMasterStream(nullptr), E_POINTER);
  EXPECT_EQ(c->GetOutputCompatibilityIndex(nullptr), E_POINTER);
  EXPECT_EQ(c->SetMasterStream(-2), E_INVALIDARG);
  EXPECT_EQ(c->SetMasterStream(3), S_OK);
  EXPECT_EQ(c->SetOutputCompatibilityIndex(FALSE), S_OK);
  c->GetMasterStream(&master);
  c->GetOutputCompatibilityIndex(&index);
  EXPECT_EQ(master, 3);
  EXPECT_EQ(index, FALSE);
  ASSERT_EQ(rig.Run(), S_OK);
  EXPECT_EQ(c->SetMasterStream(0), VFW_E_NOT_STOPPED);
  EXPECT_EQ(c->SetOutputCompatibilityIndex(TRUE), VFW_E_NOT_STOPPED);
  ASSERT_TRUE(rig.graph->WaitForEvent(EC_COMPLETE, kWait));
  rig.Stop();
  AviInfo info = WalkAvi(rig.path);
  EXPECT_TRUE(info.ok()) << info.Report();
  EXPECT_FALSE(info.hasIdx1);  // the setting took, and master stream 3 (no such stream) paced nothing
  EXPECT_EQ(info.streams.at(0).rate, 25u);
}

// Samples pushed into a pin by the test thread, from an allocator of its own.
struct Pusher {
  explicit Pusher(IPin* pin) {
    pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    HRESULT hr = S_OK;
    auto* a = new CMemAllocator(NAME("Test pusher"), nullptr, &hr);
    a->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&allocator));
    ALLOCATOR_PROPERTIES want{1, 65536, 1, 0}, got{};
    allocator->SetProperties(&want, &got);
    allocator->Commit();
  }
  ~Pusher() {
    allocator->Decommit();
    allocator->Release();
    input->Release();
  }
  HRESULT Push(const std::vector<uint8_t>& bytes) {
    IMediaSample* s = nullptr;
    allocator->GetBuffer(&s, nullptr, nullptr, 0);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    std::memcpy(p, bytes.data(), bytes.size());
    s->SetActualDataLength(LONG(bytes.size()));
    HRESULT hr = input->Receive(s);
    s->Release();
    return hr;
  }
  IMemInputPin* input = nullptr;
  IMemAllocator* allocator = nullptr;
};

TEST(AviMux, AStreamFarAheadWaitsInReceiveUntilTheOtherCatchesUp) {
  // The video source could deliver 3000 frames at once; the audio is pushed by this thread
  // only later, so the video must wait (its queue holds at most two seconds of frames).
  Rig rig({VideoScript(3000, 100), AudioScript(1, 10)});
  ASSERT_EQ(rig.connected, (std::vector<HRESULT>{S_OK, S_OK}));
  ASSERT_EQ(rig.writer->Run(0), S_OK);
  ASSERT_EQ(rig.mux->Run(0), S_OK);
  ASSERT_EQ(rig.sources[0]->Run(0), S_OK);  // the audio source stays stopped: the test delivers
  EXPECT_FALSE(rig.sources[0]->WaitForFills(600, 500));
  EXPECT_GE(rig.sources[0]->Fills(), 40);  // it did run up to the bound (50 frames of 40 ms)
  Pusher audio(Pin(rig.mux, L"Input 02"));
  for (int i = 0; i < 120; ++i) ASSERT_EQ(audio.Push(avitest::Payload(1, uint64_t(i), 44100)), S_OK) << i;  // 120 s
  IPin* input = Pin(rig.mux, L"Input 02");
  ASSERT_EQ(input->EndOfStream(), S_OK);
  ASSERT_TRUE(rig.graph->WaitForEvent(EC_COMPLETE, kWait));
  rig.Stop();
  AviInfo info = WalkAvi(rig.path, {false});
  ASSERT_TRUE(info.ok()) << info.Report();
  EXPECT_EQ(info.streams.at(0).packets.size(), 3000u);
  EXPECT_LE(info.maxAudioLead, 0.5 + 1e-9);
}

TEST(AviMux, StopWakesAStreamWaitingForAnother) {
  Rig rig({VideoScript(3000, 100), AudioScript(1, 10)});
  ASSERT_EQ(rig.writer->Run(0), S_OK);
  ASSERT_EQ(rig.mux->Run(0), S_OK);
  ASSERT_EQ(rig.sources[0]->Run(0), S_OK);
  ASSERT_TRUE(rig.sources[0]->WaitForFills(40, kWait));
  rig.StopFilters();  // returns: the blocked Receive gave up, the source's thread was joined
  EXPECT_LT(rig.sources[0]->Fills(), 3000);
  EXPECT_EQ(rig.Count(EC_ERRORABORT), 0);
  EXPECT_EQ(rig.Count(EC_COMPLETE), 0);
  // What was written stands as a readable file up to the last flush point.
  const std::string written = rig.Temporary();
  ASSERT_NE(written, "");
  auto probe = plat::riffwalk::Ffprobe(written);
  ASSERT_TRUE(probe.available) << "ffprobe is missing (scripts/deps.sh installs it)";
  EXPECT_EQ(probe.errors, "");
  // A run stopped before its end never takes the destination's name.
  rig.Stop();
  EXPECT_FALSE(testing_support::Exists(rig.path));
  EXPECT_EQ(rig.Temporary(), "");
}

TEST(AviMux, RunningAgainWritesAFreshFile) {
  Rig rig({VideoScript(30, 768)});
  ASSERT_EQ(rig.Run(), S_OK);
  ASSERT_TRUE(rig.graph->WaitForEvent(EC_COMPLETE, kWait));
  rig.Stop();
  std::string first = testing_support::ReadFile(rig.path);
  ASSERT_EQ(rig.Run(), S_OK);
  EXPECT_TRUE(testing_support::WaitUntil([&] { return rig.Count(EC_COMPLETE) >= 2; }));
  rig.Stop();
  EXPECT_EQ(rig.Count(EC_COMPLETE), 2);
  EXPECT_EQ(testing_support::ReadFile(rig.path), first);
  EXPECT_TRUE(WalkAvi(rig.path).ok());
}

TEST(AviMux, FullDiskAbortsTheGraphWithTheWriteError) {
  Rig rig({VideoScript(100, 5000), AudioScript(10, 4410)}, L"/dev/full");
  ASSERT_EQ(rig.setFileName, S_OK);
  ASSERT_EQ(rig.Run(), S_OK);
  ASSERT_TRUE(rig.graph->WaitForEvent(EC_ERRORABORT, kWait));
  // Both sources end (their deliveries fail); no completion is claimed.
  EXPECT_TRUE(testing_support::WaitUntil([&] { return rig.sources[0]->Fills() >= 1; }));
  rig.Stop();
  EXPECT_EQ(rig.Count(EC_COMPLETE), 0);
  EXPECT_EQ(rig.Count(EC_ERRORABORT), 1);  // the file writer's; the mux does not repeat it
  for (auto& e : rig.graph->Events())
    if (e.code == EC_ERRORABORT) {
      EXPECT_EQ(HRESULT(e.param1), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    }
}

TEST(AviMux, BothFiltersComeFromTheMediaModuleThroughTheRegistry) {
  TempPrefix prefix;
  IBaseFilter* mux = nullptr;
  ASSERT_EQ(
      CoCreateInstance(CLSID_AviDest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&mux)),
      S_OK);
  IConfigAviMux* config = nullptr;
  EXPECT_EQ(mux->QueryInterface(IID_IConfigAviMux, reinterpret_cast<void**>(&config)), S_OK);
  CLSID clsid{};
  mux->GetClassID(&clsid);
  EXPECT_EQ(clsid, CLSID_AviDest);
  config->Release();
  mux->Release();
  IFileSinkFilter* sink = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSinkFilter,
                             reinterpret_cast<void**>(&sink)),
            S_OK);
  sink->Release();
  // Their filter-registry entries, under the default category.
  for (const CLSID* c : {&CLSID_AviDest, &CLSID_FileWriter}) {
    OLECHAR text[40];
    StringFromGUID2(*c, text, 40);
    std::string key = "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" + std::string(text, text + 38);
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS) << key;
    if (k) RegCloseKey(k);
  }
}

TEST(AviMux, PausingWithoutAnOutputConnectionFails) {
  IBaseFilter* mux = Make<IBaseFilter>(CAviMux::CreateInstance, IID_IBaseFilter);
  EXPECT_EQ(mux->Pause(), VFW_E_NOT_CONNECTED);
  mux->Stop();
  mux->Release();
}

}  // namespace
