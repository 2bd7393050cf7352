// The capture graph builder, made through the registry: the graph it works on, the output pair
// of SetOutputFileName and what its failures leave behind, RenderStream from a pin or a filter,
// and the converter's whole graph (movie and WAV companion into an AVI file) read by ffprobe.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "graph_test_support.h"
#include "outside_readers.h"
#include "test_renderer.h"
#include "test_source.h"
#include "vok_source.h"
#include "zmvgen.h"

namespace {

using graph_test::ComPtr;
using graph_test::FirstPin;
using graph_test::Wide;

// The fixture joins the graph of GraphFixture with a capture builder that does not know that graph
// yet. A test has to call SetFiltergraph before it uses the builder on `graph`; otherwise the
// builder would work on a graph of its own and the checks through FilterCount would look at the
// wrong one.
class CaptureBuilder : public graph_test::GraphFixture {
 protected:
  void SetUp() override {
    GraphFixture::SetUp();
    builder = NewBuilder();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use an
    // empty builder.
    ASSERT_TRUE(builder);
  }
  void TearDown() override {
    // The builder goes before the base class takes its graph down, because a builder that was
    // given the graph can hold a reference to it. A test may already have released the builder, in
    // which case this reset finds an empty pointer.
    builder.Reset();
    GraphFixture::TearDown();
  }

  // Static and separate from SetUp, so that a test can make further builders that share nothing
  // with the fixture's. A failure is recorded with EXPECT, since ASSERT cannot be used in a
  // function that returns a value, and the caller then gets an empty pointer to check.
  static ComPtr<ICaptureGraphBuilder2> NewBuilder() {
    ComPtr<ICaptureGraphBuilder2> b;
    EXPECT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                               IID_ICaptureGraphBuilder2, b.OutVoid()),
              S_OK);
    return b;
  }

  // Writes a movie of `frames` chunks of 200 bytes and returns its path. The file name is fixed,
  // so a second call in the same test overwrites the first movie.
  std::string Movie(uint32_t frames, zmvgen::Audio audio = zmvgen::Audio::None) {
    zmvgen::MovieSpec spec;
    spec.chunks = zmvgen::Frames(frames, 200);
    spec.audio = audio;
    const std::string path = dir / "movie.zmv";
    EXPECT_TRUE(zmvgen::WriteFile(path, zmvgen::Build(spec).bytes));
    return path;
  }

  // Counts what the fixture's graph holds, which is how the tests see whether a call added filters
  // or left some behind.
  size_t FilterCount() { return graph_test::FilterClasses(graph.Get()).size(); }

  ComPtr<ICaptureGraphBuilder2> builder;
};

TEST_F(CaptureBuilder, WorksOnTheGraphItIsGivenOrOneItMakes) {
  // The refused null does not use up the builder's one chance to be given a graph: the next call
  // still succeeds. After that a graph is refused, even the same one again.
  EXPECT_EQ(builder->SetFiltergraph(nullptr), E_POINTER);
  ASSERT_EQ(builder->SetFiltergraph(graph.Get()), S_OK);
  EXPECT_EQ(builder->SetFiltergraph(graph.Get()), E_UNEXPECTED);
  ComPtr<IGraphBuilder> got;
  ASSERT_EQ(builder->GetFiltergraph(got.Out()), S_OK);
  EXPECT_TRUE(plat::media::SameObject(got.Get(), graph.Get()));

  ComPtr<ICaptureGraphBuilder2> other = NewBuilder();
  ComPtr<IGraphBuilder> made, again;
  // No graph was set on this builder, so the first request creates one. The second request must
  // return the same object, or filters added through one pointer would be missing from the other.
  ASSERT_EQ(other->GetFiltergraph(made.Out()), S_OK);
  ASSERT_EQ(other->GetFiltergraph(again.Out()), S_OK);
  EXPECT_TRUE(made);
  EXPECT_TRUE(plat::media::SameObject(made.Get(), again.Get()));
  EXPECT_FALSE(plat::media::SameObject(made.Get(), graph.Get()));
}

TEST_F(CaptureBuilder, SetOutputFileNameAddsTheMultiplexerConnectedToTheWriter) {
  ASSERT_EQ(builder->SetFiltergraph(graph.Get()), S_OK);
  const std::string path = dir / "out.avi";
  ComPtr<IBaseFilter> mux;
  ComPtr<IFileSinkFilter> sink;
  // One call creates both filters, adds them to the graph and connects them; the checks below take
  // that result apart.
  ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, Wide(path).c_str(), mux.Out(), sink.Out()), S_OK);
  ASSERT_TRUE(mux && sink);

  CLSID clsid{};
  mux->GetClassID(&clsid);
  EXPECT_EQ(clsid, CLSID_AviDest);
  const std::vector<CLSID> classes = graph_test::FilterClasses(graph.Get());
  // The order matters here: the multiplexer is listed first and the writer second.
  ASSERT_EQ(classes.size(), 2u);
  EXPECT_EQ(classes[0], CLSID_AviDest);
  EXPECT_EQ(classes[1], CLSID_FileWriter);
  ComPtr<IPin> muxOut = FirstPin(mux.Get(), PINDIR_OUTPUT), writerIn;
  ASSERT_TRUE(muxOut);
  // The writer is reached through the connection rather than through the graph's list: from the
  // multiplexer's output to the pin it is connected to, and from there to that pin's owner. This
  // proves that the two are joined and not just both present.
  ASSERT_EQ(muxOut->ConnectedTo(writerIn.Out()), S_OK);
  ComPtr<IBaseFilter> writer = plat::media::PinOwner(writerIn.Get());
  writer->GetClassID(&clsid);
  EXPECT_EQ(clsid, CLSID_FileWriter);
  // The two pointers have different interface types, so their addresses may differ for one and the
  // same filter. SameObject answers whether they belong to one object.
  EXPECT_TRUE(plat::media::SameObject(writer.Get(), sink.Get()));

  LPOLESTR name = nullptr;
  // The name comes back in memory that the callee allocated and the caller owns, so it has to be
  // released with CoTaskMemFree after the comparison.
  ASSERT_EQ(sink->GetCurFile(&name, nullptr), S_OK);
  EXPECT_EQ(std::wstring(name), Wide(path));
  CoTaskMemFree(name);

  // Without asking for the sink.
  ComPtr<IBaseFilter> mux2;
  // A null sink pointer is accepted, unlike a null multiplexer pointer. The second call does not
  // reuse the first pair but adds another, which gives 2 + 2 = 4 filters.
  EXPECT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, Wide(dir / "second.avi").c_str(), mux2.Out(), nullptr), S_OK);
  EXPECT_EQ(FilterCount(), 4u);
}

TEST_F(CaptureBuilder, AFailedSetOutputFileNameLeavesNothingInTheGraph) {
  ASSERT_EQ(builder->SetFiltergraph(graph.Get()), S_OK);
  ComPtr<IBaseFilter> mux;
  ComPtr<IFileSinkFilter> sink;
  // The folder does not exist, so the failure comes from the output path while type and pointers
  // are in order.
  const std::wstring unwritable = Wide(dir / "no such folder/out.avi");
  EXPECT_TRUE(FAILED(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, unwritable.c_str(), mux.Out(), sink.Out())));
  // After a failure the output pointers must be empty, so that a caller cannot mistake a
  // half-built pair for a result.
  EXPECT_FALSE(mux);
  EXPECT_FALSE(sink);
  // The path is fine this time; the output type is what gets refused, with E_INVALIDARG.
  EXPECT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_WAVE, Wide(dir / "a.avi").c_str(), mux.Out(), sink.Out()),
            E_INVALIDARG);
  EXPECT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, Wide(dir / "a.avi").c_str(), nullptr, sink.Out()), E_POINTER);
  // Checked once after all three failures: a filter left by any of them would make the count
  // differ from zero.
  EXPECT_EQ(FilterCount(), 0u);
}

TEST_F(CaptureBuilder, RenderStreamTakesAPinOrTheFiltersFirstFreeOutput) {
  ASSERT_EQ(builder->SetFiltergraph(graph.Get()), S_OK);
  TestSourceScript script;
  script.type.InitMediaType();
  script.type.SetType(&MEDIATYPE_Video);
  script.payloads = {{1, 2, 3}};
  ComPtr<CTestSource> a = ComPtr<CTestSource>::Adopt(CTestSource::Create(script));
  ComPtr<CTestSource> b = ComPtr<CTestSource>::Adopt(CTestSource::Create(script));
  ComPtr<CTestRenderer> r1 = ComPtr<CTestRenderer>::Adopt(CTestRenderer::Create(&MEDIATYPE_Video));
  ComPtr<CTestRenderer> r2 = ComPtr<CTestRenderer>::Adopt(CTestRenderer::Create(&MEDIATYPE_Video));
  // The four objects have different classes, so the list is typed as IBaseFilter* to let one loop
  // add them all.
  for (IBaseFilter* f : std::initializer_list<IBaseFilter*>{a.Get(), b.Get(), r1.Get(), r2.Get()})
    ASSERT_EQ(graph->AddFilter(f, nullptr), S_OK);

  // The source argument is a plain IUnknown that may stand for a filter or a pin. The cast passes
  // the filter interface here, while the calls with OutputPin() pass a pin.
  EXPECT_EQ(builder->RenderStream(nullptr, nullptr, static_cast<IBaseFilter*>(a.Get()), nullptr, r1.Get()), S_OK);
  EXPECT_TRUE(plat::media::IsConnected(a->OutputPin()));
  // The filter's only output is taken now; a sink without a free input refuses too.
  EXPECT_TRUE(FAILED(builder->RenderStream(nullptr, nullptr, static_cast<IBaseFilter*>(a.Get()), nullptr, r2.Get())));
  // Here the source pin is free and the sink is the obstacle: r1's input was taken by the first
  // call.
  EXPECT_TRUE(FAILED(builder->RenderStream(nullptr, nullptr, b->OutputPin(), nullptr, r1.Get())));
  // A type the pin does not offer finds no pin.
  EXPECT_TRUE(
      FAILED(builder->RenderStream(nullptr, &MEDIATYPE_Audio, static_cast<IBaseFilter*>(b.Get()), nullptr, r2.Get())));
  // This also shows that the two refused calls left b's output unconnected, since it can still be
  // connected now.
  EXPECT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Video, b->OutputPin(), nullptr, r2.Get()), S_OK);
  EXPECT_TRUE(plat::media::IsConnected(r2->InputPin()));
  // A pin category is answered with E_NOTIMPL, not with a connection error, although b's output
  // and r2's input are both taken by now.
  EXPECT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, nullptr, b->OutputPin(), nullptr, r2.Get()), E_NOTIMPL);
}

TEST_F(CaptureBuilder, RenderStreamWithoutASinkFailsCleanlyWhenNothingRendersTheType) {
  ASSERT_EQ(builder->SetFiltergraph(graph.Get()), S_OK);
  TestSourceScript script;
  script.type.InitMediaType();
  // The type is chosen so that no registered filter can render it, which forces the search for a
  // renderer to fail.
  script.type.SetType(&MEDIATYPE_Text);
  ComPtr<CTestSource> a = ComPtr<CTestSource>::Adopt(CTestSource::Create(script));
  ASSERT_EQ(graph->AddFilter(a.Get(), nullptr), S_OK);
  // The last argument is null, so the builder has to find a renderer by itself instead of
  // connecting to a given filter.
  EXPECT_TRUE(FAILED(builder->RenderStream(nullptr, nullptr, static_cast<IBaseFilter*>(a.Get()), nullptr, nullptr)));
  // The one filter is the source. Anything the builder tried on the way must be out of the graph
  // again.
  EXPECT_EQ(FilterCount(), 1u);
  EXPECT_FALSE(plat::media::IsConnected(a->OutputPin()));
}

// The converter's graph: the movie and its WAV companion into the multiplexer, one AVI file.
TEST_F(CaptureBuilder, MovieAndWaveCompanionMakeOneAviFile) {
  // The movie source has to be registered before AddVokSource can create it.
  ASSERT_TRUE(RegisterVokSource());
  ASSERT_EQ(builder->SetFiltergraph(graph.Get()), S_OK);
  const std::string out = dir / "party.avi";
  ComPtr<IBaseFilter> mux;
  ComPtr<IFileSinkFilter> sink;
  ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, Wide(out).c_str(), mux.Out(), sink.Out()), S_OK);

  ComPtr<IBaseFilter> movie = AddVokSource(Movie(30));
  // The movie is connected first and the WAV second. The multiplexer numbers its streams in that
  // order, and both SetMasterStream(1) and the stream checks at the end depend on it.
  ASSERT_EQ(builder->RenderStream(nullptr, nullptr, movie.Get(), nullptr, mux.Get()), S_OK);

  zmvgen::WavFormat fmt;
  fmt.sampleRate = 8000;
  const std::string zau = dir / "party.zau";
  ASSERT_TRUE(zmvgen::WriteFile(zau, zmvgen::MakeToneWav(fmt, 2000)));
  ComPtr<IBaseFilter> audio;
  // The companion holds WAV data under another extension. AddSourceFilter supplies the source, and
  // RenderStream then finds the way from it to the multiplexer's next free input.
  ASSERT_EQ(graph->AddSourceFilter(Wide(zau).c_str(), L"AudioSrc", audio.Out()), S_OK);
  ASSERT_EQ(builder->RenderStream(nullptr, nullptr, audio.Get(), nullptr, mux.Get()), S_OK);

  ComPtr<IConfigAviMux> config;
  ASSERT_EQ(mux->QueryInterface(IID_IConfigAviMux, config.OutVoid()), S_OK);
  // Asks the multiplexer to write the older style of AVI index as well, for readers that do not
  // know the newer one.
  config->SetOutputCompatibilityIndex(TRUE);
  // Stream 1 is the second one connected, so the audio is the master stream.
  config->SetMasterStream(1);
  ASSERT_EQ(control->Run(), S_OK);
  EXPECT_EQ(WaitForEnd(), EC_COMPLETE);
  ASSERT_EQ(control->Stop(), S_OK);
  // Everything that can keep the graph or its filters alive is released before the file is read,
  // the fixture's own pointers included. One forgotten reference could leave the output open or
  // unfinished when ffprobe looks at it.
  config.Reset();
  sink.Reset();
  mux.Reset();
  movie.Reset();
  audio.Reset();
  builder.Reset();
  events.Reset();
  control.Reset();
  graph.Reset();

  plat::riffwalk::ProbeResult probe = plat::riffwalk::Ffprobe(out);
  ASSERT_TRUE(probe.available) << "ffprobe is missing (scripts/deps.sh installs it)";
  EXPECT_EQ(probe.status, 0) << probe.errors;
  EXPECT_EQ(probe.ErrorsBesidesUnknownCodec(), "");
  // Two streams, in the order in which they were connected above.
  ASSERT_EQ(probe.streams.size(), 2u);
  EXPECT_EQ(probe.streams[0].codecType, "video");
  EXPECT_EQ(probe.streams[1].codecType, "audio");
}

TEST_F(CaptureBuilder, OnlyARunThatEndedWellReplacesTheOutputFile) {
  ASSERT_TRUE(RegisterVokSource());
  const std::string moviePath = Movie(400);  // 2 s of streaming: a stop comes long before the end
  enum class End { kCompleted, kErrorPosted, kStoppedEarly };
  struct Case {
    const char* what;
    End end;
  } cases[] = {{"completed", End::kCompleted},
               {"an error event", End::kErrorPosted},
               {"stopped before its end", End::kStoppedEarly}};
  const std::string out = dir / "party.avi";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the same old content, so a replaced file can be told from an untouched
    // one.
    testing_support::WriteFile(out, "the previous good AVI");
    {
      // Each case builds its own graph and builder inside this block instead of using the
      // fixture's. Leaving the block releases them, so the file and the folder are examined after
      // the filters have gone.
      ComPtr<IGraphBuilder> g;
      ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, g.OutVoid()),
                S_OK);
      ComPtr<ICaptureGraphBuilder2> b = NewBuilder();
      ASSERT_EQ(b->SetFiltergraph(g.Get()), S_OK);
      ComPtr<IBaseFilter> mux;
      ASSERT_EQ(b->SetOutputFileName(&MEDIASUBTYPE_Avi, Wide(out).c_str(), mux.Out(), nullptr), S_OK);
      ComPtr<IBaseFilter> source;
      ASSERT_EQ(CoCreateInstance(CLSID_VokSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.OutVoid()),
                S_OK);
      ASSERT_EQ(g->AddFilter(source.Get(), L"ZMVSRC"), S_OK);
      ComPtr<IVokSource> vok;
      // The interface for loading a file is on the source's output pin, not on the filter.
      ASSERT_EQ(FirstPin(source.Get(), PINDIR_OUTPUT)->QueryInterface(IID_IVokSource, vok.OutVoid()), S_OK);
      // The movie is loaded before RenderStream connects the pin, because the pin's type depends
      // on the file.
      ASSERT_EQ(vok->LoadFile(Wide(moviePath).c_str()), S_OK);
      ASSERT_EQ(b->RenderStream(nullptr, nullptr, source.Get(), nullptr, mux.Get()), S_OK);
      ComPtr<IMediaControl> run;
      ComPtr<IMediaEvent> ev;
      ComPtr<IMediaEventSink> post;
      ASSERT_EQ(g->QueryInterface(IID_IMediaControl, run.OutVoid()), S_OK);
      ASSERT_EQ(g->QueryInterface(IID_IMediaEvent, ev.OutVoid()), S_OK);
      ASSERT_EQ(g->QueryInterface(IID_IMediaEventSink, post.OutVoid()), S_OK);
      ASSERT_EQ(run->Run(), S_OK);
      LONG code = 0;
      // The error enters through the graph's event sink, the way a filter would report it. It is
      // posted right after Run, far ahead of the movie's own end, so the wait returns the error
      // and not a completion.
      if (c.end == End::kErrorPosted) post->Notify(EC_ERRORABORT, HRESULT_FROM_WIN32(ERROR_DISK_FULL), 0);
      if (c.end != End::kStoppedEarly) {
        ASSERT_EQ(ev->WaitForCompletion(60000, &code), S_OK);
        EXPECT_EQ(code, c.end == End::kCompleted ? EC_COMPLETE : EC_ERRORABORT);
      }
      // This holds in the completed case too: even after EC_COMPLETE the old file is still in
      // place, and it may be replaced no earlier than Stop.
      EXPECT_EQ(testing_support::ReadFile(out), "the previous good AVI") << "written before the run's end";
      ASSERT_EQ(run->Stop(), S_OK);
    }
    // The old text is no AVI file, so ffprobe's success proves that the file was replaced.
    if (c.end == End::kCompleted) {
      const plat::riffwalk::ProbeResult probe = plat::riffwalk::Ffprobe(out);
      ASSERT_TRUE(probe.available) << "ffprobe is missing (scripts/deps.sh installs it)";
      EXPECT_EQ(probe.status, 0) << probe.errors;
    } else {
      EXPECT_EQ(testing_support::ReadFile(out), "the previous good AVI");
    }
    size_t others = 0;
    // rfind with position 0 matches at the start of the name only, so it works as a prefix test. A
    // name such as ".~x" adds 1, while "party.avi" and "movie.zmv" add 0.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      others += e.path().filename().string().rfind(".~", 0) == 0;
    EXPECT_EQ(others, 0u) << "a temporary file was left";
  }
}

}  // namespace
