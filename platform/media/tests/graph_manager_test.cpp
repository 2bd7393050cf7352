// The graph manager as the converter uses it, made through the registry of a fresh prefix:
// filters and their names, connections, state changes in downstream-first order, the system's
// source filter streamed into a recording renderer, completion and error events, time-outs,
// and a graph released while it runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph_test_support.h"
#include "test_renderer.h"
#include "test_sink.h"
#include "test_source.h"
#include "zmvgen.h"

namespace {

using graph_test::ComPtr;
using graph_test::FirstPin;
using graph_test::GraphFixture;

// --- a filter that logs its state changes --------------------------------------------------------

class ProbeFilter;

// Accepts whatever type it is offered, so in these tests the output pin decides the type of a
// connection.
class ProbeInput : public CBaseInputPin {
 public:
  ProbeInput(CBaseFilter* f, CCritSec* lock, HRESULT* phr) : CBaseInputPin(NAME("Probe in"), f, lock, phr, L"In") {}
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
};

class ProbeOutput : public CBaseOutputPin {
 public:
  ProbeOutput(CBaseFilter* f, CCritSec* lock, HRESULT* phr) : CBaseOutputPin(NAME("Probe out"), f, lock, phr, L"Out") {}
  HRESULT CheckMediaType(const CMediaType* pmt) override { return *pmt->Type() == MEDIATYPE_Video ? S_OK : E_FAIL; }
  // Offers one type, at index 0. VFW_S_NO_MORE_ITEMS ends the enumeration and is a success code,
  // so a caller has to compare with S_OK rather than test for failure.
  HRESULT GetMediaType(int i, CMediaType* pmt) override {
    if (i < 0) return E_INVALIDARG;
    if (i > 0) return VFW_S_NO_MORE_ITEMS;
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Video);
    return S_OK;
  }
  // An output pin has to agree on buffers before its connection can complete. The probes never
  // stream anything, so one small buffer is enough.
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
    props->cBuffers = 1;
    props->cbBuffer = 16;
    ALLOCATOR_PROPERTIES actual{};
    return alloc->SetProperties(props, &actual);
  }
};

// Appends "<name> <Pause|Run|Stop>" to a log for every state change it is asked for.
class ProbeFilter : public CBaseFilter {
 public:
  // A new base-class object starts with a reference count of zero. Create adds the caller's
  // reference, which the tests hand to ComPtr::Adopt; without it the first AddRef and Release pair
  // would delete the filter.
  static ProbeFilter* Create(const std::string& name, std::vector<std::string>* log, bool input, bool output) {
    auto* f = new ProbeFilter(name, log, input, output);
    f->NonDelegatingAddRef();
    return f;
  }
  // The pins belong to the filter and have no lifetime of their own. Either pointer may be null,
  // which delete accepts.
  ~ProbeFilter() override {
    delete m_in;
    delete m_out;
  }
  int GetPinCount() override { return (m_in ? 1 : 0) + (m_out ? 1 : 0); }
  // The input, if there is one, is pin 0 and the output follows it. A filter with an output alone
  // has that output at index 0, so the numbers stay without gaps and agree with GetPinCount.
  CBasePin* GetPin(int n) override {
    if (m_in && n == 0) return m_in;
    if (m_out && n == (m_in ? 1 : 0)) return m_out;
    return nullptr;
  }
  // The call is logged before it can fail, so a refused Pause still shows in the log. It then
  // returns without reaching the base class, and the filter keeps the state it had.
  STDMETHODIMP Pause() override {
    m_log->push_back(m_name + " Pause");
    if (m_failPause) return E_FAIL;
    return CBaseFilter::Pause();
  }
  STDMETHODIMP Run(REFERENCE_TIME t) override {
    m_log->push_back(m_name + " Run");
    return CBaseFilter::Run(t);
  }
  STDMETHODIMP Stop() override {
    m_log->push_back(m_name + " Stop");
    return CBaseFilter::Stop();
  }
  IPin* In() { return m_in; }
  IPin* Out() { return m_out; }
  bool m_failPause = false;

 private:
  ProbeFilter(const std::string& name, std::vector<std::string>* log, bool input, bool output)
      : CBaseFilter(NAME("Probe"), nullptr, &m_lock, GUID_NULL), m_name(name), m_log(log) {
    HRESULT hr = S_OK;
    if (input) m_in = new ProbeInput(this, &m_lock, &hr);
    if (output) m_out = new ProbeOutput(this, &m_lock, &hr);
  }
  // The filter and both pins share this one lock.
  CCritSec m_lock;
  std::string m_name;
  // Not owned. The vector must outlive the last state change the filter is asked for.
  std::vector<std::string>* m_log;
  ProbeInput* m_in = nullptr;
  ProbeOutput* m_out = nullptr;
};

// --- fixtures ----------------------------------------------------------------------------------------

TestSourceScript Script(int payloads) {
  TestSourceScript s;
  s.type.InitMediaType();
  s.type.SetType(&MEDIATYPE_Video);
  // Each payload is 64 bytes filled with its own index, so samples can be told apart.
  for (int i = 0; i < payloads; ++i) s.payloads.push_back(std::vector<BYTE>(64, static_cast<BYTE>(i)));
  return s;
}

// Movie and ExpectTheMovie belong together: both rest on chunks of 300 bytes lasting 66 ms, so a
// change to one has to be made in the other.
class GraphManager : public GraphFixture {
 protected:
  // A movie of `frames` chunks of 300 bytes, 66 ms each (1000 / 15), written in the test folder.
  std::string Movie(uint32_t frames) {
    // The duration is a whole number of milliseconds: 1000 / 15 is 66.67 and becomes 66.
    zmvgen::MovieSpec spec;
    spec.chunks = zmvgen::Frames(frames, 300);
    spec.timeNumerator = 1000;
    spec.timeDivisor = 15;
    const std::string path = dir / "movie.zmv";
    EXPECT_TRUE(zmvgen::WriteFile(path, zmvgen::Build(spec).bytes));
    return path;
  }

  // Compares the recorded samples with the movie that Movie wrote. Times are in units of 100 ns,
  // so 66 ms are 660000: sample 2 runs from 1320000 to 1980000, and each end is the next sample's
  // start. The ASSERT on the count leaves this helper but not the calling test; it keeps the loop
  // from reading past the samples.
  void ExpectTheMovie(CTestRenderer* r, uint32_t frames) {
    std::vector<RecordedSample> got = r->Samples();
    ASSERT_EQ(got.size(), frames);
    for (uint32_t k = 0; k < frames; ++k) {
      const std::string payload = zmvgen::FramePayload(k, 300);
      EXPECT_EQ(std::string(got[k].bytes.begin(), got[k].bytes.end()), payload) << "sample " << k;
      EXPECT_EQ(got[k].start, REFERENCE_TIME(k) * 660000) << "sample " << k;
      EXPECT_EQ(got[k].end, REFERENCE_TIME(k + 1) * 660000) << "sample " << k;
    }
  }
};

// --- filters and names -------------------------------------------------------------------------------

TEST_F(GraphManager, NamesEveryFilterUniquely) {
  // 127 characters is the longest name FILTER_INFO can hold, as its array of 128 includes the
  // terminator. The suffix " 0001" takes 5 of them, so the second filter keeps 122 of the original
  // characters.
  const std::wstring long127(127, L'x');
  struct Case {
    const wchar_t* asked;
    HRESULT result;
    std::wstring name;
  } cases[] = {
      {L"Audio", S_OK, L"Audio"},
      {L"Audio", VFW_S_DUPLICATE_NAME, L"Audio 0001"},
      {L"Audio", VFW_S_DUPLICATE_NAME, L"Audio 0002"},
      {L"Audio 0001", VFW_S_DUPLICATE_NAME, L"Audio 0001 0001"},
      {nullptr, S_OK, L"Filter"},
      {nullptr, S_OK, L"Filter 0001"},
      {long127.c_str(), S_OK, long127},
      {long127.c_str(), VFW_S_DUPLICATE_NAME, std::wstring(122, L'x') + L" 0001"},
  };
  std::vector<ComPtr<IBaseFilter>> keep;
  // All cases run against one graph and build on each other. The third "Audio" gets 0002 because
  // 0001 is taken, and asking for "Audio 0001" itself then gets a suffix of its own.
  // VFW_S_DUPLICATE_NAME is a success code: the filter was added, under the changed name.
  for (const Case& c : cases) {
    ComPtr<IBaseFilter> f = ComPtr<IBaseFilter>::Adopt(CTestRenderer::Create());
    EXPECT_EQ(graph->AddFilter(f.Get(), c.asked), c.result);
    EXPECT_EQ(graph_test::FilterName(f.Get()), c.name);
    ComPtr<IBaseFilter> found;
    EXPECT_EQ(graph->FindFilterByName(c.name.c_str(), found.Out()), S_OK);
    EXPECT_EQ(found.Get(), f.Get());
    keep.push_back(f);
  }
  ComPtr<IBaseFilter> none;
  // Names are compared with case, so "audio" does not find "Audio".
  EXPECT_EQ(graph->FindFilterByName(L"audio", none.Out()), VFW_E_NOT_FOUND);
}

TEST_F(GraphManager, EnumeratesFiltersInOrderAndNoticesChanges) {
  ComPtr<IBaseFilter> a = ComPtr<IBaseFilter>::Adopt(CTestRenderer::Create());
  ComPtr<IBaseFilter> b = ComPtr<IBaseFilter>::Adopt(CTestRenderer::Create());
  ASSERT_EQ(graph->AddFilter(a.Get(), L"A"), S_OK);
  ASSERT_EQ(graph->AddFilter(b.Get(), L"B"), S_OK);
  ComPtr<IEnumFilters> e;
  ASSERT_EQ(graph->EnumFilters(e.Out()), S_OK);
  IBaseFilter* got[3] = {};
  ULONG fetched = 0;
  // Three filters are asked for and two exist, so Next returns S_FALSE and still delivers both.
  // The count in `fetched` says how many entries are valid, and each of them carries a reference
  // that must be released.
  EXPECT_EQ(e->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(got[0], a.Get());
  EXPECT_EQ(got[1], b.Get());
  got[0]->Release();
  got[1]->Release();

  ASSERT_EQ(graph->RemoveFilter(a.Get()), S_OK);
  // A change to the graph puts an existing enumerator out of step. It refuses to go on until
  // Reset, after which it starts over with the filters that are there now.
  EXPECT_EQ(e->Next(1, got, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Next(1, got, &fetched), S_OK);
  EXPECT_EQ(got[0], b.Get());
  got[0]->Release();
}

TEST_F(GraphManager, RemoveFilterDisconnectsBothEndsAndTheFilterLeaves) {
  std::vector<std::string> log;
  ComPtr<ProbeFilter> up = ComPtr<ProbeFilter>::Adopt(ProbeFilter::Create("up", &log, false, true));
  ComPtr<ProbeFilter> down = ComPtr<ProbeFilter>::Adopt(ProbeFilter::Create("down", &log, true, false));
  ASSERT_EQ(graph->AddFilter(up.Get(), L"up"), S_OK);
  ASSERT_EQ(graph->AddFilter(down.Get(), L"down"), S_OK);
  ASSERT_EQ(graph->ConnectDirect(up->Out(), down->In(), nullptr), S_OK);

  // Just the downstream filter is removed, yet the pin of the filter that stays must be
  // disconnected too, or it would keep pointing at a pin outside the graph.
  ASSERT_EQ(graph->RemoveFilter(down.Get()), S_OK);
  EXPECT_FALSE(plat::media::IsConnected(up->Out()));
  EXPECT_FALSE(plat::media::IsConnected(down->In()));
  FILTER_INFO info{};
  ASSERT_EQ(down->QueryFilterInfo(&info), S_OK);
  // QueryFilterInfo hands out a counted graph pointer when there is one. It is null here, so there
  // is nothing to release.
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_EQ(graph->RemoveFilter(down.Get()), VFW_E_NOT_FOUND);
}

TEST_F(GraphManager, RefusesPinsAndFiltersItDoesNotHold) {
  std::vector<std::string> log;
  ComPtr<ProbeFilter> up = ComPtr<ProbeFilter>::Adopt(ProbeFilter::Create("up", &log, false, true));
  ComPtr<ProbeFilter> outside = ComPtr<ProbeFilter>::Adopt(ProbeFilter::Create("outside", &log, true, false));
  ASSERT_EQ(graph->AddFilter(up.Get(), L"up"), S_OK);
  // A filter that is already in the graph is refused even under a new name; it is not renamed.
  EXPECT_EQ(graph->AddFilter(up.Get(), L"again"), E_INVALIDARG);
  EXPECT_EQ(graph->AddFilter(nullptr, L"null"), E_POINTER);
  // One pin in the graph is not enough: the filters of both pins must be in it. Connect and
  // ConnectDirect hold to the same rule.
  EXPECT_EQ(graph->ConnectDirect(up->Out(), outside->In(), nullptr), VFW_E_NOT_IN_GRAPH);
  EXPECT_EQ(graph->Connect(up->Out(), outside->In()), VFW_E_NOT_IN_GRAPH);
  EXPECT_EQ(graph->RemoveFilter(outside.Get()), VFW_E_NOT_FOUND);
  EXPECT_FALSE(plat::media::IsConnected(up->Out()));
}

// --- state changes -----------------------------------------------------------------------------------

TEST_F(GraphManager, StateChangesReachDownstreamFiltersFirst) {
  std::vector<std::string> log;
  // source -> middle -> renderer, added upstream first so the order cannot come from addition.
  ComPtr<ProbeFilter> source = ComPtr<ProbeFilter>::Adopt(ProbeFilter::Create("source", &log, false, true));
  ComPtr<ProbeFilter> middle = ComPtr<ProbeFilter>::Adopt(ProbeFilter::Create("middle", &log, true, true));
  ComPtr<ProbeFilter> renderer = ComPtr<ProbeFilter>::Adopt(ProbeFilter::Create("renderer", &log, true, false));
  for (ProbeFilter* f : {source.Get(), middle.Get(), renderer.Get()}) ASSERT_EQ(graph->AddFilter(f, nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(source->Out(), middle->In(), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(middle->Out(), renderer->In(), nullptr), S_OK);

  // Run from the stopped state first pauses all the filters and then runs them, which gives six
  // entries. Pause and Stop add three each, twelve in all, and each group begins at the renderer.
  // That way a filter is ready to receive before the one above it can send.
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_EQ(control->Pause(), S_OK);
  ASSERT_EQ(control->Stop(), S_OK);
  const std::vector<std::string> expected = {
      "renderer Pause", "middle Pause", "source Pause", "renderer Run",  "middle Run",  "source Run",
      "renderer Pause", "middle Pause", "source Pause", "renderer Stop", "middle Stop", "source Stop",
  };
  EXPECT_EQ(log, expected);
  // -1 is no valid state, so the check below also proves that GetState wrote its result.
  OAFilterState state = -1;
  EXPECT_EQ(control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
}

TEST_F(GraphManager, AFilterThatCannotPauseLeavesEveryFilterStopped) {
  std::vector<std::string> log;
  ComPtr<ProbeFilter> source = ComPtr<ProbeFilter>::Adopt(ProbeFilter::Create("source", &log, false, true));
  ComPtr<ProbeFilter> renderer = ComPtr<ProbeFilter>::Adopt(ProbeFilter::Create("renderer", &log, true, false));
  ASSERT_EQ(graph->AddFilter(source.Get(), nullptr), S_OK);
  ASSERT_EQ(graph->AddFilter(renderer.Get(), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(source->Out(), renderer->In(), nullptr), S_OK);
  // Set after connecting, so the failure strikes when the graph starts and not before.
  source->m_failPause = true;

  EXPECT_EQ(control->Run(), E_FAIL);
  // The renderer has already paused when the source refuses. No filter is run, and both are
  // stopped again, the one that failed included.
  const std::vector<std::string> expected = {"renderer Pause", "source Pause", "renderer Stop", "source Stop"};
  EXPECT_EQ(log, expected);
  // Starting from State_Running makes sure that the value checked was written by GetState.
  FILTER_STATE state = State_Running;
  EXPECT_EQ(renderer->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  OAFilterState graphState = -1;
  EXPECT_EQ(control->GetState(0, &graphState), S_OK);
  EXPECT_EQ(graphState, State_Stopped);
}

// --- the system's source filter streamed -------------------------------------------------------------

TEST_F(GraphManager, RendersEveryChunkOfTheMovieInOrderWithItsTimes) {
  ASSERT_TRUE(RegisterVokSource());
  ComPtr<IBaseFilter> source = AddVokSource(Movie(12));
  ComPtr<CTestRenderer> renderer = ComPtr<CTestRenderer>::Adopt(CTestRenderer::Create());
  ASSERT_EQ(graph->AddFilter(renderer.Get(), L"Renderer"), S_OK);
  // The temporary pin pointer from FirstPin lives until the end of the full expression, so the pin
  // stays valid throughout the call to Connect.
  ASSERT_EQ(graph->Connect(FirstPin(source.Get(), PINDIR_OUTPUT).Get(), renderer->InputPin()), S_OK);

  ASSERT_EQ(control->Run(), S_OK);
  EXPECT_EQ(WaitForEnd(), EC_COMPLETE);
  ExpectTheMovie(renderer.Get(), 12);
  // A second end-of-stream would show that the source ended its stream twice.
  EXPECT_EQ(renderer->EndOfStreamCount(), 1);
}

TEST_F(GraphManager, StopThenRunReplaysFromTheFirstChunk) {
  ASSERT_TRUE(RegisterVokSource());
  ComPtr<IBaseFilter> source = AddVokSource(Movie(5));
  ComPtr<CTestRenderer> renderer = ComPtr<CTestRenderer>::Adopt(CTestRenderer::Create());
  ASSERT_EQ(graph->AddFilter(renderer.Get(), L"Renderer"), S_OK);
  ASSERT_EQ(graph->Connect(FirstPin(source.Get(), PINDIR_OUTPUT).Get(), renderer->InputPin()), S_OK);

  for (int run = 0; run < 2; ++run) {
    // The record is cleared before each pass. Otherwise the second would find ten samples instead
    // of five.
    renderer->ClearRecord();
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(WaitForEnd(), EC_COMPLETE) << "run " << run;
    ExpectTheMovie(renderer.Get(), 5);
    // Stop is what sends the source back to the first chunk. It stays inside the loop so that the
    // second Run starts from the stopped state.
    ASSERT_EQ(control->Stop(), S_OK);
  }
}

TEST_F(GraphManager, PauseThenRunDoesNotRestartTheStream) {
  ASSERT_TRUE(RegisterVokSource());
  ComPtr<IBaseFilter> source = AddVokSource(Movie(6));
  ComPtr<CTestRenderer> renderer = ComPtr<CTestRenderer>::Adopt(CTestRenderer::Create());
  ASSERT_EQ(graph->AddFilter(renderer.Get(), L"Renderer"), S_OK);
  ASSERT_EQ(graph->Connect(FirstPin(source.Get(), PINDIR_OUTPUT).Get(), renderer->InputPin()), S_OK);

  // Nothing is scheduled, so the whole movie streams while paused; the renderer holds its
  // completion until the graph runs.
  ASSERT_EQ(control->Pause(), S_OK);
  ASSERT_TRUE(renderer->WaitForEndOfStream(60000));
  // The end of the stream has arrived, but no completion may be posted while the graph is paused.
  EXPECT_EQ(renderer->CompletesPosted(), 0);
  ASSERT_EQ(control->Run(), S_OK);
  EXPECT_EQ(WaitForEnd(), EC_COMPLETE);
  // Six samples and not twelve: Run after Pause carries on with the stream instead of sending it
  // again.
  ExpectTheMovie(renderer.Get(), 6);
  EXPECT_EQ(renderer->EndOfStreamCount(), 1);
}

// --- completion, errors, time-outs ---------------------------------------------------------------------

TEST_F(GraphManager, CompletionWaitsForEveryRendererOnce) {
  ComPtr<CTestSource> a = ComPtr<CTestSource>::Adopt(CTestSource::Create(Script(3)));
  ComPtr<CTestRenderer> done = ComPtr<CTestRenderer>::Adopt(CTestRenderer::Create());
  ComPtr<CTestSource> b = ComPtr<CTestSource>::Adopt(CTestSource::Create(Script(3)));
  // The base classes' sink renders but never reports completion: the graph must wait for it.
  ComPtr<CTestSink> silent = ComPtr<CTestSink>::Adopt(CTestSink::Create());
  for (IBaseFilter* f : std::initializer_list<IBaseFilter*>{a.Get(), done.Get(), b.Get(), silent.Get()})
    ASSERT_EQ(graph->AddFilter(f, nullptr), S_OK);
  ASSERT_EQ(graph->Connect(a->OutputPin(), done->InputPin()), S_OK);
  ASSERT_EQ(graph->Connect(b->OutputPin(), silent->InputPin()), S_OK);

  ASSERT_EQ(control->Run(), S_OK);
  // Both streams must have ended before the wait is tried, so that a time-out can be blamed on the
  // missing completion and not on slow delivery.
  ASSERT_TRUE(silent->WaitForEndOfStream(60000));
  ASSERT_TRUE(done->WaitForEndOfStream(60000));
  LONG code = -1;
  EXPECT_EQ(events->WaitForCompletion(100, &code), E_ABORT);
  // A wait that times out sets the code to 0; the -1 from before must be gone.
  EXPECT_EQ(code, 0);
  // A second completion of the same renderer counts once.
  ComPtr<IMediaEventSink> sink;
  ASSERT_EQ(graph->QueryInterface(IID_IMediaEventSink, sink.OutVoid()), S_OK);
  // The second parameter tells the graph which renderer completed, as the address of its
  // IBaseFilter interface. The cast therefore comes first: another interface of the same object
  // could have another address.
  sink->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(done.Get())));
  EXPECT_EQ(events->WaitForCompletion(100, &code), E_ABORT);
  // The silent renderer's completion, as it would post it, ends the wait.
  sink->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(silent.Get())));
  EXPECT_EQ(events->WaitForCompletion(100, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
}

TEST_F(GraphManager, AFailingSourceEndsTheWaitWithErrorAbort) {
  TestSourceScript script = Script(10);
  // The source fails when it reaches payload 3, after delivering payloads 0, 1 and 2. That is why
  // the sink counts three samples.
  script.failAt = 3;
  script.failResult = E_OUTOFMEMORY;
  ComPtr<CTestSource> source = ComPtr<CTestSource>::Adopt(CTestSource::Create(script));
  // A renderer that never completes, so only the error can end the wait.
  ComPtr<CTestSink> sink = ComPtr<CTestSink>::Adopt(CTestSink::Create());
  ASSERT_EQ(graph->AddFilter(source.Get(), L"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(sink.Get(), L"Sink"), S_OK);
  ASSERT_EQ(graph->Connect(source->OutputPin(), sink->InputPin()), S_OK);

  ASSERT_EQ(control->Run(), S_OK);
  EXPECT_EQ(WaitForEnd(), EC_ERRORABORT);
  EXPECT_EQ(sink->SampleCount(), 3u);
  OAFilterState state = -1;
  EXPECT_EQ(control->GetState(0, &state), S_OK);
  // The error ends the wait but does not stop the graph; that stays the application's job.
  EXPECT_EQ(state, State_Running);
  // The wait took nothing from the queue: the abort is still there with its cause, and no
  // later wait ends on it again.
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  // The first parameter of the abort event carries the result that the source failed with.
  EXPECT_EQ(static_cast<HRESULT>(p1), E_OUTOFMEMORY);
  events->FreeEventParams(code, p1, p2);
  EXPECT_EQ(events->WaitForCompletion(50, &code), E_ABORT);
}

TEST_F(GraphManager, AnErrorAfterTheRenderersCompletedIsReadAfterStop) {
  TestSourceScript script = Script(4);
  // No failure result is set here, so the source reports its default, which the loop below expects
  // to be E_FAIL.
  script.failAt = 2;
  ComPtr<CTestSource> source = ComPtr<CTestSource>::Adopt(CTestSource::Create(script));
  ComPtr<CTestRenderer> renderer = ComPtr<CTestRenderer>::Adopt(CTestRenderer::Create());
  ASSERT_EQ(graph->AddFilter(source.Get(), L"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(renderer.Get(), L"Renderer"), S_OK);
  ASSERT_EQ(graph->Connect(source->OutputPin(), renderer->InputPin()), S_OK);

  // The source delivers end-of-stream before it reports the error, so the renderer may complete
  // first: whichever the wait returns, the error is among the run's events once it stopped.
  ASSERT_EQ(control->Run(), S_OK);
  LONG first = WaitForEnd();
  // Stopping ends the streaming thread, so whatever it had to report is in the queue before the
  // queue is read.
  ASSERT_EQ(control->Stop(), S_OK);
  // The wait may itself have returned the error, so that counts as seen. If it returned the
  // completion, the loop has to find the error.
  bool sawError = first == EC_ERRORABORT;
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // A time-out of zero makes GetEvent return at once when the queue is empty, which ends the loop.
  // Each event taken has its parameters freed, whatever its code.
  while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    if (code == EC_ERRORABORT) {
      sawError = true;
      EXPECT_EQ(static_cast<HRESULT>(p1), E_FAIL);
    }
    events->FreeEventParams(code, p1, p2);
  }
  EXPECT_TRUE(sawError);
}

TEST_F(GraphManager, WaitTimesOutWhileTheGraphStillRuns) {
  ComPtr<CTestSource> source = ComPtr<CTestSource>::Adopt(CTestSource::Create(Script(50)));
  ComPtr<CTestSink> sink = ComPtr<CTestSink>::Adopt(CTestSink::Create());
  sink->HoldSamples(true);  // the source runs out of buffers and waits: the stream cannot end
  ASSERT_EQ(graph->AddFilter(source.Get(), L"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(sink.Get(), L"Sink"), S_OK);
  ASSERT_EQ(graph->Connect(source->OutputPin(), sink->InputPin()), S_OK);

  ASSERT_EQ(control->Run(), S_OK);
  LONG code = -1;
  EXPECT_EQ(events->WaitForCompletion(100, &code), E_ABORT);
  EXPECT_EQ(code, 0);
  // With a time-out of zero the call is a poll: it reports that the graph has not completed and
  // does not wait.
  EXPECT_EQ(events->WaitForCompletion(0, &code), E_ABORT);
  OAFilterState state = -1;
  EXPECT_EQ(control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  EXPECT_EQ(control->Stop(), S_OK);
  // In a stopped graph nothing can complete, so the answer is a wrong state and not a time-out.
  EXPECT_EQ(events->WaitForCompletion(0, &code), VFW_E_WRONG_STATE);
}

TEST_F(GraphManager, AGraphWithoutRenderersCompletesAtOnce) {
  // The source's output stays unconnected, so the graph holds nothing whose completion it could
  // wait for.
  ComPtr<CTestSource> source = ComPtr<CTestSource>::Adopt(CTestSource::Create(Script(3)));
  ASSERT_EQ(graph->AddFilter(source.Get(), L"Source"), S_OK);
  LONG code = -1;
  // The same rule applies before the first Run: waiting on a stopped graph is refused.
  EXPECT_EQ(events->WaitForCompletion(0, &code), VFW_E_WRONG_STATE);
  ASSERT_EQ(control->Run(), S_OK);
  EXPECT_EQ(WaitForEnd(), EC_COMPLETE);
}

TEST_F(GraphManager, CancelledDefaultHandlingPassesEachCompletion) {
  ComPtr<CTestSource> source = ComPtr<CTestSource>::Adopt(CTestSource::Create(Script(2)));
  ComPtr<CTestRenderer> renderer = ComPtr<CTestRenderer>::Adopt(CTestRenderer::Create());
  ASSERT_EQ(graph->AddFilter(source.Get(), L"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(renderer.Get(), L"Renderer"), S_OK);
  ASSERT_EQ(graph->Connect(source->OutputPin(), renderer->InputPin()), S_OK);
  // Normally the graph collects the renderers' completions and reports one of its own. With that
  // handling cancelled, each renderer's event reaches the queue as it was posted.
  ASSERT_EQ(events->CancelDefaultHandling(EC_COMPLETE), S_OK);

  ASSERT_EQ(control->Run(), S_OK);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 60000), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  // The event still names the renderer that sent it, which is how an application can tell several
  // of them apart.
  EXPECT_EQ(p2, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(renderer.Get())));
  // The graph must not add a completion of its own on top of the one it passed on.
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
}

TEST_F(GraphManager, ReleasingARunningGraphStopsAndJoinsEveryThread) {
  ComPtr<CTestSource> source = ComPtr<CTestSource>::Adopt(CTestSource::Create(Script(50)));
  ComPtr<CTestSink> sink = ComPtr<CTestSink>::Adopt(CTestSink::Create());
  // With its samples held, the sink gives no buffers back and the source's thread ends up blocked.
  // Releasing the graph has to free that thread before it can join it.
  sink->HoldSamples(true);
  ASSERT_EQ(graph->AddFilter(source.Get(), L"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(sink.Get(), L"Sink"), S_OK);
  ASSERT_EQ(graph->Connect(source->OutputPin(), sink->InputPin()), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  // The graph is released when at least one sample has arrived, so the streaming thread is known
  // to be at work.
  ASSERT_TRUE(sink->WaitForSamples(1, 60000));

  // These two are further interfaces of the graph object and hold references to it. They have to
  // go first, or the reset of `graph` would not destroy it.
  events.Reset();
  control.Reset();
  graph.Reset();  // the last reference

  EXPECT_EQ(source->ThreadCreates(), 1);
  // One thread was created and one destroyed by the time the release returns, so none is left
  // running.
  EXPECT_EQ(source->ThreadDestroys(), 1);
  FILTER_STATE state = State_Running;
  EXPECT_EQ(source->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  EXPECT_FALSE(plat::media::IsConnected(source->OutputPin()));
  FILTER_INFO info{};
  ASSERT_EQ(sink->QueryFilterInfo(&info), S_OK);
  // The test's own reference keeps the sink alive after the graph, so its pointer back to the
  // graph must have been cleared.
  EXPECT_EQ(info.pGraph, nullptr);
}

}  // namespace
