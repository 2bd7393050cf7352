// The worker-thread loop of CSourceStream, driven through IBaseFilter state changes.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "test_graph.h"
#include "test_sink.h"
#include "test_source.h"

namespace {

constexpr DWORD kWait = 10000;  // ms; a bound for waits that normally end at once

TestSourceScript Movie(int samples) {
  TestSourceScript s;
  s.type = CMediaType(&MEDIATYPE_Video);
  s.type.SetSubtype(&MEDIASUBTYPE_RGB24);
  s.type.SetFormatType(&FORMAT_None);
  for (int i = 0; i < samples; ++i) s.payloads.push_back(std::vector<BYTE>(10 + i, static_cast<BYTE>(i)));
  s.frameDuration = 660000;
  s.buffers = {2, 4096, 1, 0};
  return s;
}

// A source connected to a recording sink, both in a recording graph.
struct Rig {
  explicit Rig(const TestSourceScript& script)
      : graph(CTestGraph::Create()), source(CTestSource::Create(script)), sink(CTestSink::Create()) {
    graph->AddFilter(source, L"Source");
    graph->AddFilter(sink, L"Sink");
    connected = graph->ConnectDirect(source->OutputPin(), sink->InputPin(), nullptr);
  }
  ~Rig() {
    Stop();
    source->Release();
    sink->Release();
    graph->Release();
  }
  // The graph's order: downstream first.
  HRESULT Pause() {
    HRESULT hr = sink->Pause();
    return SUCCEEDED(hr) ? source->Pause() : hr;
  }
  HRESULT Run() {
    HRESULT hr = sink->Run(0);
    return SUCCEEDED(hr) ? source->Run(0) : hr;
  }
  HRESULT Stop() {
    HRESULT hr = sink->Stop();
    HRESULT hr2 = source->Stop();
    return FAILED(hr) ? hr : hr2;
  }
  CTestGraph* graph;
  CTestSource* source;
  CTestSink* sink;
  HRESULT connected;
};

}  // namespace

TEST(CSourceStream, DeliversEverySampleThenEndOfStream) {
  Rig rig(Movie(5));
  ASSERT_EQ(rig.connected, S_OK);
  ASSERT_EQ(rig.Run(), S_OK);
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWait));
  auto samples = rig.sink->Samples();
  ASSERT_EQ(samples.size(), 5u);
  for (size_t k = 0; k < samples.size(); ++k) {
    EXPECT_EQ(samples[k].bytes, std::vector<BYTE>(10 + k, static_cast<BYTE>(k))) << k;
    EXPECT_EQ(samples[k].timeResult, S_OK);
    EXPECT_EQ(samples[k].start, static_cast<REFERENCE_TIME>(k) * 660000);
    EXPECT_EQ(samples[k].end, static_cast<REFERENCE_TIME>(k + 1) * 660000);
    EXPECT_TRUE(samples[k].syncPoint);
    EXPECT_EQ(samples[k].discontinuity, k == 0);
    EXPECT_FALSE(samples[k].preroll);
  }
  EXPECT_EQ(rig.sink->EndOfStreamCount(), 1);
  EXPECT_TRUE(rig.graph->Events().empty());
  EXPECT_EQ(rig.source->StartPlays(), 1);
  EXPECT_NE(rig.source->WorkerId(), std::this_thread::get_id());
}

TEST(CSourceStream, FillBufferResultDecidesHowTheLoopEnds) {
  struct Case {
    const char* what;
    int failAt;
    HRESULT endResult;
    size_t samples;
    bool errorAbort;
  } cases[] = {
      {"S_FALSE after the last sample", -1, S_FALSE, 3, false},
      {"failure in the middle", 1, S_OK, 1, true},
      {"failure at the end", -1, E_OUTOFMEMORY, 3, true},
  };
  for (const Case& c : cases) {
    TestSourceScript script = Movie(3);
    script.failAt = c.failAt;
    if (c.failAt >= 0) script.failResult = VFW_E_RUNTIME_ERROR;
    if (c.endResult != S_OK) script.endResult = c.endResult;
    Rig rig(script);
    ASSERT_EQ(rig.connected, S_OK) << c.what;
    ASSERT_EQ(rig.Run(), S_OK) << c.what;
    ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWait)) << c.what;
    EXPECT_EQ(rig.sink->SampleCount(), c.samples) << c.what;
    EXPECT_EQ(rig.sink->EndOfStreamCount(), 1) << c.what;
    if (c.errorAbort) {
      ASSERT_TRUE(rig.graph->WaitForEvent(EC_ERRORABORT, kWait)) << c.what;
      auto events = rig.graph->Events();
      ASSERT_EQ(events.size(), 1u) << c.what;
      EXPECT_EQ(events[0].param1, c.failAt >= 0 ? VFW_E_RUNTIME_ERROR : E_OUTOFMEMORY) << c.what;
    } else {
      EXPECT_TRUE(rig.graph->Events().empty()) << c.what;
    }
    // The loop has ended; the thread stays until the stop, which joins it.
    EXPECT_TRUE(rig.source->Stream()->ThreadExists()) << c.what;
    EXPECT_EQ(rig.Stop(), S_OK);
    EXPECT_FALSE(rig.source->Stream()->ThreadExists()) << c.what;
    EXPECT_EQ(rig.source->ThreadDestroys(), 1) << c.what;
  }
}

TEST(CSourceStream, ARefusedDeliveryEndsTheLoopWithoutEndOfStream) {
  Rig rig(Movie(5));
  rig.sink->SetReceiveResult(S_FALSE);
  ASSERT_EQ(rig.Run(), S_OK);
  ASSERT_TRUE(rig.sink->WaitForSamples(1, kWait));
  ASSERT_EQ(rig.Stop(), S_OK);
  EXPECT_EQ(rig.sink->SampleCount(), 1u);
  EXPECT_EQ(rig.source->Fills(), 1);
  EXPECT_EQ(rig.sink->EndOfStreamCount(), 0);
}

TEST(CSourceStream, PauseThenRunDoesNotRestartTheLoop) {
  TestSourceScript script = Movie(20);
  script.fillDelayMs = 2;
  Rig rig(script);
  ASSERT_EQ(rig.Pause(), S_OK);
  ASSERT_TRUE(rig.source->WaitForFills(2, kWait));
  ASSERT_EQ(rig.Run(), S_OK);
  ASSERT_EQ(rig.source->Run(0), S_OK);  // a second run request changes nothing either
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWait));
  EXPECT_EQ(rig.source->StartPlays(), 1);
  EXPECT_EQ(rig.source->ThreadCreates(), 1);
  auto samples = rig.sink->Samples();
  ASSERT_EQ(samples.size(), 20u);
  for (size_t k = 0; k < samples.size(); ++k) EXPECT_EQ(samples[k].start, static_cast<REFERENCE_TIME>(k) * 660000);
}

TEST(CSourceStream, StopJoinsTheThreadAndRunAgainStartsOver) {
  Rig rig(Movie(3));
  ASSERT_EQ(rig.Run(), S_OK);
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWait));
  ASSERT_EQ(rig.Stop(), S_OK);
  EXPECT_FALSE(rig.source->Stream()->ThreadExists());
  EXPECT_EQ(rig.source->ThreadCreates(), 1);
  EXPECT_EQ(rig.source->ThreadDestroys(), 1);
  rig.sink->ClearRecord();
  ASSERT_EQ(rig.Run(), S_OK);
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWait));
  EXPECT_EQ(rig.source->StartPlays(), 2);
  auto samples = rig.sink->Samples();
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[0].start, 0);
  EXPECT_EQ(rig.source->ThreadCreates(), 2);
}

TEST(CSourceStream, StopNeverHangsWhileTheWorkerWaitsForABuffer) {
  // The sink keeps every sample, so the source's two buffers run out and its worker waits in
  // GetDeliveryBuffer until the stop decommits the allocator.
  TestSourceScript script = Movie(100);
  Rig rig(script);
  rig.sink->HoldSamples(true);
  ASSERT_EQ(rig.Run(), S_OK);
  ASSERT_TRUE(rig.sink->WaitForSamples(2, kWait));
  EXPECT_EQ(rig.Stop(), S_OK);
  EXPECT_FALSE(rig.source->Stream()->ThreadExists());
  EXPECT_EQ(rig.sink->SampleCount(), 2u);
  EXPECT_EQ(rig.sink->EndOfStreamCount(), 0);
}

TEST(CSourceStream, StopWhileStreamingEndsTheLoop) {
  TestSourceScript script = Movie(0);
  script.payloads.assign(100000, std::vector<BYTE>(16, 1));
  Rig rig(script);
  ASSERT_EQ(rig.Run(), S_OK);
  ASSERT_TRUE(rig.sink->WaitForSamples(10, kWait));
  EXPECT_EQ(rig.Stop(), S_OK);
  EXPECT_FALSE(rig.source->Stream()->ThreadExists());
  const size_t count = rig.sink->SampleCount();
  EXPECT_LT(count, 100000u);
  // The stream's thread has been joined (above), so nothing can arrive after the stop returned.
  EXPECT_EQ(rig.sink->SampleCount(), count);
}

TEST(CSourceStream, AnUnconnectedPinStartsNoThread) {
  CTestSource* source = CTestSource::Create(Movie(2));
  ASSERT_EQ(source->Run(0), S_OK);
  EXPECT_FALSE(source->Stream()->ThreadExists());
  EXPECT_EQ(source->ThreadCreates(), 0);
  ASSERT_EQ(source->Stop(), S_OK);
  source->Release();
}

TEST(CSourceStream, OneArgumentGetMediaTypeDrivesTheDefaults) {
  CTestSource* source = CTestSource::Create(Movie(1));
  CSourceStream* pin = source->Stream();
  CMediaType mt;
  EXPECT_EQ(pin->GetMediaType(-1, &mt), E_INVALIDARG);
  EXPECT_EQ(pin->GetMediaType(1, &mt), VFW_S_NO_MORE_ITEMS);
  ASSERT_EQ(pin->GetMediaType(0, &mt), S_OK);
  EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
  EXPECT_EQ(pin->CheckMediaType(&mt), S_OK);
  mt.SetSubtype(&MEDIASUBTYPE_RGB32);
  EXPECT_EQ(pin->CheckMediaType(&mt), E_FAIL);
  source->Release();
}
