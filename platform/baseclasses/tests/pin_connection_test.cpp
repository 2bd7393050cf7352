// Connecting pins directly: type negotiation, allocator negotiation, pin and filter queries.
#include <gtest/gtest.h>

#include "test_graph.h"
#include "test_sink.h"
#include "test_source.h"

namespace {

CMediaType Type(const GUID& major, const GUID& sub, BYTE formatByte) {
  CMediaType mt(&major);
  mt.SetSubtype(&sub);
  mt.SetFormatType(&FORMAT_VideoInfo);
  BYTE* block = mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER));
  std::memset(block, 0, sizeof(VIDEOINFOHEADER));
  block[0] = formatByte;
  return mt;
}

TestSourceScript Script(const CMediaType& type, LONG buffers = 2, LONG size = 4096) {
  TestSourceScript s;
  s.type = type;
  s.buffers = {buffers, size, 1, 0};
  return s;
}

// A source and a sink, released at the end of the test.
struct Pair {
  explicit Pair(const TestSourceScript& script, const CMediaType* accept = nullptr)
      : source(CTestSource::Create(script)), sink(CTestSink::Create(accept)) {}
  ~Pair() {
    source->Stop();
    sink->Stop();
    source->OutputPin()->Disconnect();
    sink->InputPin()->Disconnect();
    source->Release();
    sink->Release();
  }
  HRESULT Connect(const AM_MEDIA_TYPE* pmt = nullptr) { return source->OutputPin()->Connect(sink->InputPin(), pmt); }
  CTestSource* source;
  CTestSink* sink;
};

ALLOCATOR_PROPERTIES PropertiesOf(IMemAllocator* a) {
  ALLOCATOR_PROPERTIES p{};
  a->GetProperties(&p);
  return p;
}

}  // namespace

TEST(PinConnection, ConnectsWithTheSourcesTypeAndTheSinksAllocator) {
  const CMediaType video = Type(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, 1);
  Pair p(Script(video, 2, 5000));
  ASSERT_EQ(p.Connect(), S_OK);
  EXPECT_TRUE(p.sink->ConnectionType() == video);
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(p.source->OutputPin()->ConnectionMediaType(&mt), S_OK);
  EXPECT_TRUE(CMediaType(mt) == video);
  FreeMediaType(mt);
  IPin* peer = nullptr;
  ASSERT_EQ(p.source->OutputPin()->ConnectedTo(&peer), S_OK);
  EXPECT_EQ(peer, p.sink->InputPin());
  peer->Release();
  // The sink's allocator served, sized by DecideBufferSize.
  ASSERT_NE(p.sink->OwnAllocator(), nullptr);
  EXPECT_EQ(p.sink->NotifiedAllocator(), p.sink->OwnAllocator());
  ALLOCATOR_PROPERTIES granted = PropertiesOf(p.sink->NotifiedAllocator());
  EXPECT_EQ(granted.cBuffers, 2);
  EXPECT_EQ(granted.cbBuffer, 5000);
}

TEST(PinConnection, FallsBackToItsOwnAllocatorWhenTheSinksGrantsTooLittle) {
  struct Case {
    const char* what;
    LONG fewerBuffers, fewerBytes;
  } cases[] = {{"one byte less", 0, 1}, {"no buffer", 2, 0}};
  for (const Case& c : cases) {
    Pair p(Script(Type(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, 1), 2, 250000));
    p.sink->GrantLess(c.fewerBuffers, c.fewerBytes);
    ASSERT_EQ(p.Connect(), S_OK) << c.what;
    ASSERT_NE(p.sink->OwnAllocator(), nullptr) << c.what;
    EXPECT_NE(p.sink->NotifiedAllocator(), p.sink->OwnAllocator()) << c.what;
    ALLOCATOR_PROPERTIES granted = PropertiesOf(p.sink->NotifiedAllocator());
    EXPECT_EQ(granted.cBuffers, 2) << c.what;
    EXPECT_EQ(granted.cbBuffer, 250000) << c.what;
  }
}

TEST(PinConnection, PassesTheDownstreamRequirementsToDecideBufferSize) {
  Pair p(Script(Type(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, 1), 1, 1000));
  p.sink->SetAllocatorRequirements({4, 2000, 32, 16});
  ASSERT_EQ(p.Connect(), S_OK);
  ALLOCATOR_PROPERTIES granted = PropertiesOf(p.sink->NotifiedAllocator());
  EXPECT_EQ(granted.cBuffers, 4);
  EXPECT_GE(granted.cbBuffer, 2000);
  EXPECT_EQ(granted.cbAlign, 32);
  EXPECT_EQ(granted.cbPrefix, 16);
}

TEST(PinConnection, FailsWhenNoAllocatorCanBeSized) {
  // The source wants more than the limit of any allocator: both attempts fail, so does Connect.
  TestSourceScript script = Script(Type(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, 1), 1, 0x7FFFFFFF);
  script.buffers.cbAlign = 1 << 20;
  Pair p(script);
  EXPECT_TRUE(FAILED(p.Connect()));
  IPin* peer = nullptr;
  EXPECT_EQ(p.source->OutputPin()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(p.sink->InputPin()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
}

TEST(PinConnection, TypeNegotiationOutcomes) {
  const CMediaType offered = Type(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, 1);
  const CMediaType other = Type(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, 2);
  const CMediaType audio = Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, 1);
  {
    // The sink accepts only another type: nothing both accept.
    Pair p(Script(offered), &other);
    p.sink->SetProposedTypes({other});
    EXPECT_EQ(p.Connect(), VFW_E_NO_ACCEPTABLE_TYPES);
  }
  {
    // A partial type that the offered type does not match.
    Pair p(Script(offered));
    CMediaType partial(&MEDIATYPE_Audio);
    EXPECT_EQ(p.Connect(&partial), VFW_E_NO_ACCEPTABLE_TYPES);
  }
  {
    // A full type is tried alone; the source refuses what it does not offer.
    Pair p(Script(offered));
    EXPECT_EQ(p.Connect(&audio), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(p.Connect(&offered), S_OK);
    EXPECT_EQ(p.Connect(&offered), VFW_E_ALREADY_CONNECTED);
  }
}

TEST(PinConnection, RefusesPinsOfTheSameDirectionAndConnectingWhileActive) {
  const CMediaType offered = Type(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, 1);
  Pair p(Script(offered));
  CTestSource* second = CTestSource::Create(Script(offered));
  EXPECT_EQ(p.source->OutputPin()->Connect(second->OutputPin(), nullptr), VFW_E_INVALID_DIRECTION);
  second->Release();
  ASSERT_EQ(p.source->Pause(), S_OK);
  EXPECT_EQ(p.Connect(), VFW_E_NOT_STOPPED);
  ASSERT_EQ(p.source->Stop(), S_OK);
  ASSERT_EQ(p.Connect(), S_OK);
  ASSERT_EQ(p.source->Pause(), S_OK);
  EXPECT_EQ(p.source->OutputPin()->Disconnect(), VFW_E_NOT_STOPPED);
  ASSERT_EQ(p.source->Stop(), S_OK);
  EXPECT_EQ(p.source->OutputPin()->Disconnect(), S_OK);
  EXPECT_EQ(p.source->OutputPin()->Disconnect(), S_FALSE);
  AM_MEDIA_TYPE mt{};
  EXPECT_EQ(p.source->OutputPin()->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
}

TEST(PinConnection, PinAnswersItsInterfacesAndCountsOnItsFilter) {
  Pair p(Script(Type(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, 1)));
  IPin* pin = p.source->OutputPin();
  struct Case {
    const IID* iid;
    bool answered;
  } cases[] = {{&IID_IPin, true},
               {&IID_IQualityControl, true},
               {&IID_IUnknown, true},
               {&IID_IMemInputPin, false},
               {&IID_IBaseFilter, false}};
  for (const Case& c : cases) {
    void* out = nullptr;
    HRESULT hr = pin->QueryInterface(*c.iid, &out);
    EXPECT_EQ(SUCCEEDED(hr), c.answered) << plat::GuidToString(*c.iid);
    if (out) static_cast<IUnknown*>(out)->Release();
  }
  void* input = nullptr;
  ASSERT_EQ(p.sink->InputPin()->QueryInterface(IID_IMemInputPin, &input), S_OK);
  static_cast<IUnknown*>(input)->Release();
  // A pin's references are its filter's.
  const ULONG before = p.source->AddRef();
  EXPECT_EQ(pin->AddRef(), before + 1);
  pin->Release();
  p.source->Release();
}

TEST(PinConnection, PinAndFilterInformation) {
  Pair p(Script(Type(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, 1)));
  PIN_INFO info{};
  ASSERT_EQ(p.source->OutputPin()->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);
  EXPECT_STREQ(info.achName, L"Out");
  EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(p.source));
  info.pFilter->Release();
  LPWSTR id = nullptr;
  ASSERT_EQ(p.sink->InputPin()->QueryId(&id), S_OK);
  EXPECT_STREQ(id, L"In");
  CoTaskMemFree(id);

  IPin* found = nullptr;
  ASSERT_EQ(p.source->FindPin(L"Out", &found), S_OK);
  EXPECT_EQ(found, p.source->OutputPin());
  found->Release();
  EXPECT_EQ(p.source->FindPin(L"Nope", &found), VFW_E_NOT_FOUND);

  IEnumPins* pins = nullptr;
  ASSERT_EQ(p.source->EnumPins(&pins), S_OK);
  IPin* got[2] = {};
  ULONG fetched = 0;
  EXPECT_EQ(pins->Next(2, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(got[0], p.source->OutputPin());
  got[0]->Release();
  EXPECT_EQ(pins->Next(1, got, nullptr), S_FALSE);
  pins->Reset();
  EXPECT_EQ(pins->Skip(1), S_OK);
  EXPECT_EQ(pins->Skip(1), S_FALSE);
  pins->Release();

  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(p.source->OutputPin()->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(types->Next(1, &mt, nullptr), S_OK);
  EXPECT_EQ(mt->majortype, MEDIATYPE_Video);
  DeleteMediaType(mt);
  EXPECT_EQ(types->Next(1, &mt, nullptr), S_FALSE);
  types->Release();

  CLSID clsid{};
  EXPECT_EQ(p.source->GetClassID(&clsid), S_OK);
  CTestGraph* graph = CTestGraph::Create();
  ASSERT_EQ(graph->AddFilter(p.source, L"Source"), S_OK);
  FILTER_INFO fi{};
  ASSERT_EQ(p.source->QueryFilterInfo(&fi), S_OK);
  EXPECT_STREQ(fi.achName, L"Source");
  EXPECT_EQ(fi.pGraph, static_cast<IFilterGraph*>(graph));
  fi.pGraph->Release();
  graph->Release();  // the filter leaves the graph
  ASSERT_EQ(p.source->QueryFilterInfo(&fi), S_OK);
  EXPECT_EQ(fi.pGraph, nullptr);
  EXPECT_STREQ(fi.achName, L"");
}

TEST(CSource, AnswersTheFilterInterfacesOnly) {
  CTestSource* source = CTestSource::Create(Script(Type(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, 1)));
  struct Case {
    const IID* iid;
    bool answered;
  } cases[] = {{&IID_IBaseFilter, true},
               {&IID_IMediaFilter, true},
               {&IID_IPersist, true},
               {&IID_IUnknown, true},
               {&IID_IPin, false}};
  for (const Case& c : cases) {
    void* out = nullptr;
    EXPECT_EQ(SUCCEEDED(source->QueryInterface(*c.iid, &out)), c.answered) << plat::GuidToString(*c.iid);
    if (out) static_cast<IUnknown*>(out)->Release();
  }
  EXPECT_EQ(source->GetPinCount(), 1);
  EXPECT_EQ(source->Release(), 0u);  // destroys the pin with it (ASan checks)
}
