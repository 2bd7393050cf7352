// The output pin, connected directly to the platform's test sink and driven through
// IBaseFilter (no graph manager; a stand-in graph records the events): the offered media type
// byte for byte, the connection rules, buffer sizing, the samples of a run and their times,
// stop/pause/run, quality notices, and the control interface.
#include "vok_output_pin.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>

#include "test_graph.h"
#include "test_sink.h"
#include "testsupport.h"
#include "vok_source_filter.h"
#include "zmvgen.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

constexpr DWORD kWaitMs = 30000;     // a guard against a stream that never ends, not a timing
constexpr DWORD kVok0 = 0x304B4F56;  // 'V' 'O' 'K' '0', first character lowest
constexpr DWORD kVok1 = 0x314B4F56;

// The FOURCC subtype pattern {XXXXXXXX-0000-0010-8000-00AA00389B71}.
GUID FourccSubtype(DWORD fourcc) {
  // The code fills the first 32 bits of the GUID and the rest is fixed, so the code 0 that some
  // modes give is still a subtype of this pattern and not GUID_NULL.
  return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// Writes the low byte first whatever the host's byte order, so kVok0 at offset 64 becomes the
// bytes 56 4F 4B 30. The vector must already reach at + 3. A negative int arrives as its two's
// complement value.
void Put32(std::vector<BYTE>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<BYTE>(v >> (8 * i));
}

// The 1128-byte VIDEOINFO the pin must offer, laid out by offset.
std::vector<BYTE> ExpectedFormat(int width, int height, int64_t avgTimePerFrame, uint32_t fourcc) {
  // The zero fill is part of the expectation: a byte not set below, such as rcSource.left,
  // biBitCount or a palette entry, must be zero in the pin's block too. A VIDEOINFO is 48 bytes of
  // leading fields, 40 of BITMAPINFOHEADER, 1036 of masks and palette, and 4 of padding, and the
  // padding is compared as well.
  std::vector<BYTE> b(1128, 0);
  Put32(b, 8, width);  // rcSource.right, .bottom
  Put32(b, 12, height);
  Put32(b, 24, width);  // rcTarget.right, .bottom
  Put32(b, 28, height);
  // AvgTimePerFrame is one 64-bit field at offset 40, written as two halves. For -330000 the high
  // half is 0xFFFFFFFF, so a pin that stored 32 bits would differ here.
  Put32(b, 40, static_cast<uint32_t>(avgTimePerFrame));
  Put32(b, 44, static_cast<uint32_t>(static_cast<uint64_t>(avgTimePerFrame) >> 32));
  Put32(b, 48, 40);  // biSize
  Put32(b, 52, width);
  Put32(b, 56, height);
  // A 16-bit field: byte 61 keeps its zero from the fill, as does biBitCount at 62.
  b[60] = 1;  // biPlanes
  Put32(b, 64, fourcc);
  Put32(b, 68, 250000);  // biSizeImage: the sample buffer's size, the largest frame delivered
  return b;
}

// The default timing is 1000 / 15 = 66 whole milliseconds, the 660000 units of 100 ns that the
// tests expect as the length of a frame when they pass no timing of their own.
zmvgen::MovieSpec Movie(std::vector<zmvgen::Chunk> chunks, int32_t numerator = 1000, int32_t divisor = 15,
                        uint8_t width = 160, uint8_t height = 120) {
  zmvgen::MovieSpec s;
  s.chunks = std::move(chunks);
  s.timeNumerator = numerator;
  s.timeDivisor = divisor;
  s.width = width;
  s.height = height;
  return s;
}

// Built from the iterator range, so zero bytes inside a payload survive and the result compares
// directly with zmvgen's string payloads.
std::string Bytes(const RecordedSample& s) { return std::string(s.bytes.begin(), s.bytes.end()); }

// Holds one filter per test, reached both through its COM interfaces and through its C++ classes.
// SetUp makes the filter alone; the sink and graph appear when a test first calls MakeSink or
// Connect, so tests of the offered type run without them.
class VokOutputPinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = S_OK;
    // In the DirectShow base classes a new object starts with a reference count of zero. The
    // NonDelegatingQueryInterface below takes the first reference, which TearDown gives back.
    CUnknown* unknown = VokSourceFilter::CreateInstance(nullptr, &hr);
    ASSERT_NE(unknown, nullptr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(unknown->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter_)), S_OK);
    // GetPinCount and GetPin belong to the base classes and not to IBaseFilter. The cast goes down
    // in two steps because the pointer has to be adjusted from the interface to the object that
    // contains it.
    auto* source = static_cast<CSource*>(static_cast<CBaseFilter*>(filter_));
    ASSERT_EQ(source->GetPinCount(), 1);
    // GetPin adds no reference, so pin_, ipin_ and vok_ are plain views of one object and are
    // valid just as long as filter_ is held.
    pin_ = static_cast<VokOutputPin*>(source->GetPin(0));
    ipin_ = pin_;
    vok_ = pin_;
  }

  // Also runs after a SetUp or MakeSink that stopped half way, hence the null checks. Both filters
  // must be stopped before the pins are disconnected, since a base class pin refuses to disconnect
  // while its filter is active.
  void TearDown() override {
    if (sink_) sink_->Stop();
    if (filter_) filter_->Stop();
    if (ipin_ && sink_) {
      // A pin's Disconnect ends its own side of the connection, so both pins have to be told.
      ipin_->Disconnect();
      sink_->InputPin()->Disconnect();
    }
    // The members keep their old values after these releases. A test that calls TearDown itself
    // must set them to null before it goes on, or the next TearDown would release them again.
    if (graph_) graph_->Release();
    if (sink_) sink_->Release();
    if (filter_) filter_->Release();
  }

  // The default name means that a second Write in the same test replaces the first file. Tests
  // that need two movies side by side pass names.
  std::string Write(const zmvgen::MovieSpec& spec, const std::string& name = "movie.zmv") {
    const std::string path = dir_ / name;
    WriteFile(path, zmvgen::Build(spec).bytes);
    return path;
  }
  HRESULT Load(const std::string& path) { return vok_->LoadFile(plat::Widen(path).c_str()); }

  // The sink, in a stand-in graph with the filter, ready to connect.
  void MakeSink(const CMediaType* accept = nullptr) {
    // The accepted type is handed to the sink as given; null is the default and is what the tests
    // here use.
    sink_ = CTestSink::Create(accept);
    graph_ = CTestGraph::Create();
    // A filter sends its events to the graph it has joined, so this step is what lets HasEvent and
    // WaitForEvent see an EC_ERRORABORT.
    ASSERT_EQ(graph_->AddFilter(filter_, L"ZMVSRC"), S_OK);
    ASSERT_EQ(graph_->AddFilter(sink_, L"Sink"), S_OK);
  }
  HRESULT Connect(const AM_MEDIA_TYPE* type = nullptr) {
    // A test that must set up the sink first, to hold samples or restrict its allocator, calls
    // MakeSink itself and this line then leaves that sink alone. It also lets a loop connect the
    // same sink again.
    if (!sink_) MakeSink();
    return ipin_->Connect(sink_->InputPin(), type);
  }
  void Run() {
    // The sink runs before the source so that it is ready when the first sample arrives. The
    // source's result is tested with SUCCEEDED, which also admits success codes other than S_OK.
    ASSERT_EQ(sink_->Run(0), S_OK);
    ASSERT_TRUE(SUCCEEDED(filter_->Run(0)));
  }
  void Stop() {
    // Downstream stops first here too, so that the source's thread is not left waiting in the sink
    // when the filter's Stop waits for that thread.
    ASSERT_EQ(sink_->Stop(), S_OK);
    ASSERT_TRUE(SUCCEEDED(filter_->Stop()));
  }
  // Fits failing streams as well: the base class sends end of stream when FillBuffer fails, so the
  // wait ends and the test can then look for the error event.
  void RunToEnd() {
    Run();
    ASSERT_TRUE(sink_->WaitForEndOfStream(kWaitMs));
  }

  // The pin's offered type, through IPin::EnumMediaTypes as a connecting pin sees it.
  std::vector<CMediaType> Offered() {
    std::vector<CMediaType> out;
    IEnumMediaTypes* e = nullptr;
    EXPECT_EQ(ipin_->EnumMediaTypes(&e), S_OK);
    if (!e) return out;
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG got = 0;
    // At the end Next returns S_FALSE, which stops the loop. Each returned structure belongs to
    // the caller: emplace_back makes a deep copy, format block included, and DeleteMediaType then
    // frees the original.
    while (e->Next(1, &mt, &got) == S_OK && got == 1) {
      out.emplace_back(*mt);
      DeleteMediaType(mt);
    }
    e->Release();
    return out;
  }
  // Asks the pin object directly at position 0, without the enumerator that Offered goes through.
  // With no movie loaded it returns the empty initial type, still with S_OK.
  CMediaType OfferedType() {
    CMediaType mt;
    EXPECT_EQ(pin_->GetMediaType(0, &mt), S_OK);
    return mt;
  }
  std::vector<BYTE> OfferedFormat() {
    CMediaType mt = OfferedType();
    return std::vector<BYTE>(mt.Format(), mt.Format() + mt.FormatLength());
  }
  LONG AudioKind() {
    // Starts at a value the call has to replace, so a pin that returned S_OK without writing the
    // result would be noticed.
    LONG kind = -7;
    EXPECT_EQ(vok_->GetAudioKind(&kind), S_OK);
    return kind;
  }
  // Looks at the events recorded so far and does not wait. For an event that may still be on its
  // way, use the graph's WaitForEvent.
  bool HasEvent(LONG code) {
    for (const RecordedEvent& e : graph_->Events())
      if (e.code == code) return true;
    return false;
  }

  testing_support::TempPrefix prefix_;
  TempDir dir_;
  // The fixture's one counted reference to the filter; it keeps the pin alive too.
  IBaseFilter* filter_ = nullptr;
  VokOutputPin* pin_ = nullptr;  // the filter's; its references go to the filter
  IPin* ipin_ = nullptr;
  IVokSource* vok_ = nullptr;
  // Null until MakeSink runs, as is sink_.
  CTestGraph* graph_ = nullptr;
  CTestSink* sink_ = nullptr;
};

// --- the offered media type ------------------------------------------------------------------

TEST_F(VokOutputPinTest, OffersTheMovieTypeByteForByte) {
  const struct {
    int32_t numerator, divisor;
    uint8_t width, height;
    // Whole milliseconds of numerator / divisor, times 10000 units of 100 ns. INT_MIN / 1 gives
    // -21474836480000, which needs the multiplication done in 64 bits.
    int64_t avgTimePerFrame;
  } cases[] = {
      {1000, 15, 160, 120, 66 * 10000},  // 66.67 ms truncated
      {-100, 3, 32, 24, -33 * 10000},    // truncation toward zero
      {40, 1, 255, 255, 40 * 10000},    {0, 7, 0, 0, 0}, {INT_MIN, 1, 1, 2, static_cast<int64_t>(INT_MIN) * 10000},
  };
  // The cases share one filter and one file name, so each pass also loads over the movie of the
  // pass before.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.numerator) + "/" + std::to_string(c.divisor));
    ASSERT_EQ(Load(Write(Movie(zmvgen::Frames(2, 10), c.numerator, c.divisor, c.width, c.height))), S_OK);
    const std::vector<CMediaType> types = Offered();
    // Exactly one type: the enumeration has to end after it.
    ASSERT_EQ(types.size(), 1u);
    const CMediaType& mt = types[0];
    EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
    EXPECT_EQ(mt.subtype, FourccSubtype(kVok1));
    EXPECT_EQ(mt.bFixedSizeSamples, FALSE);
    EXPECT_EQ(mt.bTemporalCompression, FALSE);
    // The base class default, kept although the samples vary in size; bFixedSizeSamples is what
    // tells a reader to ignore it.
    EXPECT_EQ(mt.lSampleSize, 1u);
    EXPECT_EQ(mt.formattype, FORMAT_VideoInfo);
    EXPECT_EQ(mt.pUnk, nullptr);
    ASSERT_EQ(mt.cbFormat, 1128u);
    // The length was asserted just before, so reading 1128 bytes stays inside the block.
    EXPECT_EQ(std::vector<BYTE>(mt.pbFormat, mt.pbFormat + 1128),
              ExpectedFormat(c.width, c.height, c.avgTimePerFrame, kVok1));
  }
}

TEST_F(VokOutputPinTest, GetMediaTypePositions) {
  CMediaType mt;
  EXPECT_EQ(pin_->GetMediaType(0, &mt), S_OK);  // before a load: the empty initial type
  // CMediaType's equality covers the three GUIDs and the format block. The sample fields are
  // outside it, which is why they are looked at one by one below.
  EXPECT_TRUE(mt == CMediaType());
  EXPECT_EQ(mt.majortype, GUID_NULL);
  EXPECT_EQ(mt.bFixedSizeSamples, TRUE);
  EXPECT_EQ(mt.lSampleSize, 1u);
  EXPECT_EQ(mt.cbFormat, 0u);
  ASSERT_EQ(Load(Write(Movie(zmvgen::Frames(1, 10)))), S_OK);
  const struct {
    int position;
    HRESULT result;
  } cases[] = {
      {0, S_OK}, {1, VFW_S_NO_MORE_ITEMS}, {2, VFW_S_NO_MORE_ITEMS}, {-1, E_INVALIDARG}, {INT_MIN, E_INVALIDARG}};
  // Positions past the end give a success code that means no more items, while negative ones are
  // errors, so SUCCEEDED alone would not tell a caller that it received a type.
  for (const auto& c : cases) EXPECT_EQ(pin_->GetMediaType(c.position, &mt), c.result) << c.position;
  EXPECT_EQ(pin_->GetMediaType(0, nullptr), E_POINTER);
}

TEST_F(VokOutputPinTest, CheckMediaTypeWantsExactlyTheOfferedType) {
  ASSERT_EQ(Load(Write(Movie(zmvgen::Frames(1, 10)))), S_OK);
  const CMediaType offered = OfferedType();
  EXPECT_EQ(pin_->CheckMediaType(&offered), S_OK);
  // One bit is flipped in the first byte, in AvgTimePerFrame (40), in the FOURCC (64), in the
  // masks and palette (100), and in the last byte (1127), which is padding. The comparison
  // therefore has to span the whole block.
  for (size_t at : {0u, 40u, 64u, 100u, 1127u}) {
    CMediaType changed = offered;
    changed.Format()[at] ^= 0x01;
    EXPECT_EQ(pin_->CheckMediaType(&changed), E_INVALIDARG) << "format byte " << at;
  }
  CMediaType other = offered;
  other.SetSubtype(&MEDIASUBTYPE_NULL);
  EXPECT_EQ(pin_->CheckMediaType(&other), E_INVALIDARG);
  other = offered;
  other.SetType(&MEDIATYPE_Audio);
  EXPECT_EQ(pin_->CheckMediaType(&other), E_INVALIDARG);
  other = offered;
  // Shrinking keeps the first 1127 bytes as they were, so the length alone makes this type
  // different.
  other.ReAllocFormatBuffer(1127);
  EXPECT_EQ(pin_->CheckMediaType(&other), E_INVALIDARG);
  // The sample fields take no part in equality.
  other = offered;
  // BufferSizeFollowsTheConnectionType depends on this rule: it connects with the offered type and
  // nothing but the sample fields changed.
  other.SetSampleSize(20000);
  other.SetTemporalCompression(TRUE);
  EXPECT_EQ(pin_->CheckMediaType(&other), S_OK);
}

// Mode 1 selects VOK0 and mode 2 VOK1. Other values, negative ones included, are accepted with
// S_OK and give the code 0, in the subtype and in biCompression alike.
TEST_F(VokOutputPinTest, SetModeShowsInTheOfferedTypeWhileUnconnected) {
  EXPECT_EQ(vok_->SetMode(1), S_OK);  // no movie: nothing to rebuild
  EXPECT_TRUE(OfferedType() == CMediaType());
  ASSERT_EQ(Load(Write(Movie(zmvgen::Frames(1, 10)))), S_OK);
  EXPECT_EQ(OfferedType().subtype, FourccSubtype(kVok1));  // LoadFile sets mode 2
  const struct {
    LONG mode;
    DWORD fourcc;
  } cases[] = {{1, kVok0}, {2, kVok1}, {0, 0}, {3, 0}, {-1, 0}, {1, kVok0}};
  // The list ends on mode 1 on purpose: the connection below is then made with VOK0, and a later
  // switch to mode 2 would be visible as VOK1.
  for (const auto& c : cases) {
    EXPECT_EQ(vok_->SetMode(c.mode), S_OK);
    EXPECT_EQ(OfferedType().subtype, FourccSubtype(c.fourcc)) << c.mode;
    EXPECT_EQ(OfferedFormat(), ExpectedFormat(160, 120, 660000, c.fourcc)) << c.mode;
  }
  // Connected, the offered type stays as it was connected.
  ASSERT_EQ(Connect(), S_OK);
  // The call still succeeds while connected; what it must not do is change the type that both pins
  // have agreed on.
  EXPECT_EQ(vok_->SetMode(2), S_OK);
  EXPECT_EQ(OfferedType().subtype, FourccSubtype(kVok0));
  EXPECT_EQ(sink_->ConnectionType().subtype, FourccSubtype(kVok0));
}

// --- buffers ---------------------------------------------------------------------------------------

TEST_F(VokOutputPinTest, BufferSizeFollowsTheConnectionType) {
  ASSERT_EQ(Load(Write(Movie(zmvgen::Frames(1, 10)))), S_OK);
  const struct {
    bool fixed;
    ULONG sampleSize;
    LONG expected;
  } cases[] = {{false, 1, 250000},   {true, 10240, 10240},   {true, 10239, 250000},
               {true, 20000, 20000}, {false, 20000, 250000}, {true, 1, 250000}};
  // The connection's sample size counts when the type is marked fixed and the size is at least
  // 10240; otherwise the buffer is 250000 bytes. So 10240 is taken as it is, 10239 falls back, and
  // 20000 falls back when the fixed flag is off.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.fixed) + " " + std::to_string(c.sampleSize));
    CMediaType type = OfferedType();
    type.bFixedSizeSamples = c.fixed;
    type.lSampleSize = c.sampleSize;
    ASSERT_EQ(Connect(&type), S_OK);
    // This is the allocator the output pin announced to the sink, so its properties are the
    // outcome of the whole negotiation.
    IMemAllocator* alloc = sink_->NotifiedAllocator();
    ASSERT_NE(alloc, nullptr);
    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(alloc->GetProperties(&props), S_OK);
    EXPECT_EQ(props.cBuffers, 1);
    EXPECT_EQ(props.cbBuffer, c.expected);
    // Both ends must be free again, because the next pass connects the same two pins with another
    // type.
    ASSERT_EQ(ipin_->Disconnect(), S_OK);
    ASSERT_EQ(sink_->InputPin()->Disconnect(), S_OK);
  }
}

TEST_F(VokOutputPinTest, KeepsTheDownstreamAlignmentAndPrefix) {
  ASSERT_EQ(Load(Write(Movie(zmvgen::Frames(1, 10)))), S_OK);
  MakeSink();
  // In order: buffers, bytes, alignment, prefix. The pin replaces the first two with its own 1 and
  // 250000 and must carry the last two through to the allocator.
  sink_->SetAllocatorRequirements({3, 100, 16, 8});
  ASSERT_EQ(Connect(), S_OK);
  ALLOCATOR_PROPERTIES props{};
  ASSERT_EQ(sink_->NotifiedAllocator()->GetProperties(&props), S_OK);
  EXPECT_EQ(props.cBuffers, 1);
  EXPECT_GE(props.cbBuffer, 250000);  // the allocator may round up for the alignment
  EXPECT_EQ(props.cbAlign, 16);
  EXPECT_EQ(props.cbPrefix, 8);
}

// Calls DecideBufferSize directly, with an allocator that grants the given number of buffers or
// bytes less than it was asked for. One byte short, 249999, is already a failure.
TEST_F(VokOutputPinTest, DecideBufferSizeFailsOnAnAllocatorThatGrantsLess) {
  ASSERT_EQ(Load(Write(Movie(zmvgen::Frames(1, 10)))), S_OK);
  const struct {
    LONG fewerBuffers, fewerBytes;
    HRESULT result;
  } cases[] = {{0, 0, S_OK}, {0, 1, E_FAIL}, {1, 0, E_FAIL}};
  for (const auto& c : cases) {
    IMemAllocator* alloc = CStingyAllocator::Create(c.fewerBuffers, c.fewerBytes);
    // Starts with zero buffers and zero bytes, so the 1 and 250000 found in the request afterwards
    // were put there by the pin. They stay at what was asked for even when less was granted.
    ALLOCATOR_PROPERTIES request{0, 0, 1, 0};
    EXPECT_EQ(pin_->DecideBufferSize(alloc, &request), c.result) << c.fewerBuffers << "/" << c.fewerBytes;
    EXPECT_EQ(request.cBuffers, 1);
    EXPECT_EQ(request.cbBuffer, 250000);
    alloc->Release();
  }
  // The allocator's own refusal comes back unchanged.
  IMemAllocator* committed = CStingyAllocator::Create(0, 0);
  ALLOCATOR_PROPERTIES request{1, 1000, 1, 0}, actual{};
  ASSERT_EQ(committed->SetProperties(&request, &actual), S_OK);
  // An allocator can be committed only after its properties are set, and once committed it refuses
  // to change them. That refusal is the error expected from the next call.
  ASSERT_EQ(committed->Commit(), S_OK);
  EXPECT_EQ(pin_->DecideBufferSize(committed, &request), VFW_E_ALREADY_COMMITTED);
  committed->Decommit();
  committed->Release();
  EXPECT_EQ(pin_->DecideBufferSize(nullptr, &request), E_POINTER);
}

// A downstream allocator that grants less fails, and the connection falls back to the pin's own.
TEST_F(VokOutputPinTest, StingyDownstreamAllocatorIsNotUsed) {
  ASSERT_EQ(Load(Write(Movie(zmvgen::Frames(1, 10)))), S_OK);
  MakeSink();
  sink_->GrantLess(0, 1);
  ASSERT_EQ(Connect(), S_OK);
  // Needed for the next line to mean anything: without an allocator of the sink's own, the two
  // pointers would differ trivially.
  ASSERT_NE(sink_->OwnAllocator(), nullptr);
  EXPECT_NE(sink_->NotifiedAllocator(), sink_->OwnAllocator());
  ALLOCATOR_PROPERTIES props{};
  ASSERT_EQ(sink_->NotifiedAllocator()->GetProperties(&props), S_OK);
  EXPECT_EQ(props.cbBuffer, 250000);
}

// --- streaming -----------------------------------------------------------------------------------

TEST_F(VokOutputPinTest, StreamsOneSamplePerChunkThenEndOfStream) {
  // The list mixes in tags other than VOKF and an empty payload. None of them is skipped: five
  // chunks must give five samples, and the empty one still takes up its frame's time.
  const std::vector<zmvgen::Chunk> chunks = {{"VOKF", zmvgen::FramePayload(0, 1200), {}},
                                             {"XXXX", "", {}},
                                             {"VOKF", zmvgen::FramePayload(2, 5000), {}},
                                             {"\0\0\0\0", zmvgen::FramePayload(3, 12000), {}},
                                             {"VOKF", zmvgen::FramePayload(4, 1), {}}};
  ASSERT_EQ(Load(Write(Movie(chunks))), S_OK);
  ASSERT_EQ(Connect(), S_OK);
  RunToEnd();
  const std::vector<RecordedSample> samples = sink_->Samples();
  ASSERT_EQ(samples.size(), chunks.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    // Counted from 1, so sample k covers (k - 1) to k frame durations. The third sample runs from
    // 1320000 to 1980000.
    const REFERENCE_TIME k = static_cast<REFERENCE_TIME>(i + 1);
    EXPECT_EQ(Bytes(samples[i]), chunks[i].payload);
    EXPECT_EQ(samples[i].timeResult, S_OK);
    EXPECT_EQ(samples[i].start, (k - 1) * 66 * 10000);
    EXPECT_EQ(samples[i].end, k * 66 * 10000);
    EXPECT_TRUE(samples[i].syncPoint);
    EXPECT_TRUE(samples[i].discontinuity);
    EXPECT_FALSE(samples[i].preroll);
    // The capacity of the buffer, not the amount of data in it, so it is the same for a payload of
    // 1 byte and one of 12000.
    EXPECT_EQ(samples[i].size, 250000);
  }
  EXPECT_EQ(sink_->EndOfStreamCount(), 1);
  EXPECT_FALSE(HasEvent(EC_ERRORABORT));
}

// Twelve minutes of movie in 120 frames of 6 s: the times pass 2^32 units and keep to one
// frame duration per sample.
TEST_F(VokOutputPinTest, LongMovieKeepsItsTimesOneFrameApart) {
  // 6000 / 1 ms is 60000000 units per frame. The start of sample 72, counted from 0, is
  // 4320000000, the first start above 2^32 = 4294967296, so a 32-bit product would show from there
  // on.
  ASSERT_EQ(Load(Write(Movie(zmvgen::Frames(120, 8), 6000, 1))), S_OK);
  ASSERT_EQ(Connect(), S_OK);
  RunToEnd();
  const auto samples = sink_->Samples();
  ASSERT_EQ(samples.size(), 120u);
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(i) * 60000000);
    EXPECT_EQ(samples[i].end - samples[i].start, 60000000);
  }
  EXPECT_EQ(samples.back().end, 12LL * 60 * 10000000);
}

// -100 / 3 truncates to -33 ms, so the first sample runs from 0 to -330000 and the second from
// there to -660000. Each end lies before its start, and the samples are delivered all the same.
TEST_F(VokOutputPinTest, NegativeFrameDurationGivesFallingTimes) {
  ASSERT_EQ(Load(Write(Movie(zmvgen::Frames(3, 10), -100, 3))), S_OK);
  ASSERT_EQ(Connect(), S_OK);
  RunToEnd();
  const auto samples = sink_->Samples();
  ASSERT_EQ(samples.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(samples[i].start, -static_cast<REFERENCE_TIME>(i) * 330000);
    EXPECT_EQ(samples[i].end, -static_cast<REFERENCE_TIME>(i + 1) * 330000);
  }
}

TEST_F(VokOutputPinTest, StopThenRunReplaysFromFirstChunk) {
  const std::string path = Write(Movie(zmvgen::Frames(3, 100)));
  ASSERT_EQ(Load(path), S_OK);
  ASSERT_EQ(Connect(), S_OK);
  RunToEnd();
  const auto first = sink_->Samples();
  ASSERT_EQ(first.size(), 3u);
  Stop();
  // Clears the first run's three samples, which would otherwise be counted together with those of
  // the second.
  sink_->ClearRecord();
  RunToEnd();
  const auto second = sink_->Samples();
  ASSERT_EQ(second.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Bytes(second[i]), Bytes(first[i]));
    EXPECT_EQ(second[i].start, first[i].start);
    EXPECT_EQ(second[i].end, first[i].end);
  }
  // Stopped, the pin closed the movie: a new start reads the file again by its path.
  Stop();
  // Nothing is loaded or connected again: the same path now holds two frames of 7 bytes, and the
  // next run has to deliver those and not the three old ones.
  WriteFile(path, zmvgen::Build(Movie(zmvgen::Frames(2, 7))).bytes);
  sink_->ClearRecord();
  RunToEnd();
  const auto third = sink_->Samples();
  ASSERT_EQ(third.size(), 2u);
  EXPECT_EQ(Bytes(third[1]), zmvgen::FramePayload(1, 7));
}

TEST_F(VokOutputPinTest, PauseThenRunDoesNotRestart) {
  ASSERT_EQ(Load(Write(Movie(zmvgen::Frames(4, 50)))), S_OK);
  MakeSink();
  sink_->HoldSamples(true);  // the pin's one buffer stays downstream: the stream waits
  ASSERT_EQ(Connect(), S_OK);
  Run();
  ASSERT_TRUE(sink_->WaitForSamples(1, kWaitMs));
  // The stream is held at its first sample through three rounds of pause and run. A pin that
  // started over on any of them would send frame 0 again with start time 0, or end the stream more
  // than once.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(SUCCEEDED(filter_->Pause()));
    ASSERT_TRUE(SUCCEEDED(filter_->Run(0)));
  }
  // Holding is switched off before the held sample is let go; in the other order the next sample
  // could be caught and the stream would wait again.
  sink_->HoldSamples(false);
  sink_->ReleaseHeld();
  ASSERT_TRUE(sink_->WaitForEndOfStream(kWaitMs));
  const auto samples = sink_->Samples();
  ASSERT_EQ(samples.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Bytes(samples[i]), zmvgen::FramePayload(static_cast<uint32_t>(i), 50));
    EXPECT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(i) * 660000);
  }
  EXPECT_EQ(sink_->EndOfStreamCount(), 1);
}

// A positive lateness is added to the start of the next sample and then forgotten; zero and
// negative values change nothing. The sample's end does not move, so 2000000 gives a start of
// 2660000, later than its end at 1320000.
TEST_F(VokOutputPinTest, LateNoticeMovesOnlyTheNextStart) {
  const struct {
    REFERENCE_TIME late;
    REFERENCE_TIME secondStart;
  } cases[] = {{0, 660000},
               {-250000, 660000},
               {LLONG_MIN, 660000},
               {123, 660123},
               {2000000, 2660000},
               {LLONG_MAX, static_cast<REFERENCE_TIME>(660000ULL + static_cast<uint64_t>(LLONG_MAX))}};  // wraps
  for (const auto& c : cases) {
    SCOPED_TRACE(c.late);
    // Every case needs a stream that starts from nothing, so the fixture is taken down and built
    // again. The members are cleared between the two because TearDown releases them without
    // resetting them.
    TearDown();
    sink_ = nullptr;
    graph_ = nullptr;
    filter_ = nullptr;
    SetUp();
    ASSERT_EQ(Load(Write(Movie(zmvgen::Frames(3, 20)))), S_OK);
    MakeSink();
    sink_->HoldSamples(true);
    ASSERT_EQ(Connect(), S_OK);
    Run();
    ASSERT_TRUE(sink_->WaitForSamples(1, kWaitMs));  // the second FillBuffer waits for the buffer
    IQualityControl* qc = nullptr;
    ASSERT_EQ(ipin_->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&qc)), S_OK);
    // Late is the third field, in units of 100 ns. The notice arrives after the first sample was
    // stamped and before the second is filled, which is why samples[1] is the one that shifts.
    EXPECT_EQ(qc->Notify(filter_, Quality{Flood, 1000, c.late, 0}), S_OK);
    qc->Release();
    sink_->HoldSamples(false);
    sink_->ReleaseHeld();
    ASSERT_TRUE(sink_->WaitForEndOfStream(kWaitMs));
    const auto samples = sink_->Samples();
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].start, 0);
    EXPECT_EQ(samples[0].end, 660000);
    // For LLONG_MAX the sum wraps to -9223372036854115809. The expected value is added up as
    // unsigned, since overflow of a signed sum would be undefined.
    EXPECT_EQ(samples[1].start, c.secondStart);
    EXPECT_EQ(samples[1].end, 1320000);
    EXPECT_EQ(samples[2].start, 1320000);
    EXPECT_EQ(samples[2].end, 1980000);
  }
}

TEST_F(VokOutputPinTest, FillBufferWithoutAMovieFailsTheStream) {
  ASSERT_EQ(Connect(), S_OK);  // the empty initial type: the sink takes anything
  RunToEnd();
  EXPECT_EQ(sink_->SampleCount(), 0u);
  // The base class sends end of stream first and the error event after it, so RunToEnd may return
  // before the event is there. Hence a wait and not HasEvent.
  EXPECT_TRUE(graph_->WaitForEvent(EC_ERRORABORT, kWaitMs));
}

TEST_F(VokOutputPinTest, ReloadThatFailsAtTheStartFailsTheStream) {
  const std::string path = Write(Movie(zmvgen::Frames(2, 10)));
  ASSERT_EQ(Load(path), S_OK);
  ASSERT_EQ(Connect(), S_OK);
  RunToEnd();
  Stop();
  // With the pin stopped, the next run must open the file again and cannot. The connection itself
  // remains, so the failure shows up in the stream and not in Run.
  fs::remove(path);
  sink_->ClearRecord();
  RunToEnd();
  EXPECT_EQ(sink_->SampleCount(), 0u);
  EXPECT_TRUE(graph_->WaitForEvent(EC_ERRORABORT, kWaitMs));
}

// A chunk larger than the sample ends the stream with an error; nothing is written past the
// sample (the sanitizer build would see it).
TEST_F(VokOutputPinTest, PayloadLargerThanTheSampleFailsTheStream) {
  const std::vector<zmvgen::Chunk> chunks = {
      {"VOKF", std::string(10240, 'a'), {}}, {"VOKF", std::string(10241, 'b'), {}}, {"VOKF", std::string(10, 'c'), {}}};
  ASSERT_EQ(Load(Write(Movie(chunks))), S_OK);
  CMediaType type = OfferedType();
  // SetSampleSize also marks the type as fixed, so 10240, the smallest size the pin accepts,
  // becomes the buffer size. The first chunk fills it exactly, the second is one byte too long,
  // and the third must never be delivered.
  type.SetSampleSize(10240);
  ASSERT_EQ(Connect(&type), S_OK);
  RunToEnd();
  const auto samples = sink_->Samples();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].size, 10240);
  EXPECT_EQ(Bytes(samples[0]), chunks[0].payload);
  EXPECT_TRUE(graph_->WaitForEvent(EC_ERRORABORT, kWaitMs));
}

// --- the control interface -----------------------------------------------------------------------

TEST_F(VokOutputPinTest, LoadFileFailuresLeaveNoMovie) {
  const std::string good = Write(Movie(zmvgen::Frames(1, 10)));
  WriteFile(dir_ / "short.zmv", std::string(43, 'x'));
  // The two timings that have no 32-bit quotient: division by zero, and INT_MIN / -1, whose result
  // 2147483648 does not fit in an int.
  const std::string zeroDivisor = Write(Movie(zmvgen::Frames(1, 10), 1000, 0), "zero.zmv");
  const std::string overflow = Write(Movie(zmvgen::Frames(1, 10), INT_MIN, -1), "overflow.zmv");
  // A name that makes the narrow path exactly 255 bytes, and one byte more.
  const std::string base = dir_.path() + "/";
  // The filler is what remains after the directory and the 4 characters of the extension, so the
  // whole path has the wanted length wherever the temporary directory lies.
  const std::string at255 = base + std::string(255 - base.size() - 4, 'n') + ".zmv";
  const std::string at256 = base + std::string(256 - base.size() - 4, 'n') + ".zmv";
  ASSERT_EQ(at255.size(), 255u);
  fs::copy_file(good, at255);
  // The longer file exists too, so its rejection comes from the length of the path and not from a
  // missing file.
  fs::copy_file(good, at256);
  // Multi-byte characters count in bytes: 2 bytes each in the narrow form.
  const std::wstring wide = plat::Widen(base) + std::wstring(130, L'\u00e9') + L".zmv";
  // In the wide path the 130 accented characters alone take 260 bytes once narrowed, although they
  // count as 130 in the wide string.
  const struct {
    const char* name;
    std::wstring path;
    HRESULT result;
  } cases[] = {
      {"missing", plat::Widen(dir_ / "missing.zmv"), E_FAIL},
      {"shorter than a trailer", plat::Widen(dir_ / "short.zmv"), E_FAIL},
      {"empty path", L"", E_FAIL},
      {"TimeDivisor 0", plat::Widen(zeroDivisor), VFW_E_INVALID_FILE_FORMAT},
      {"INT_MIN / -1", plat::Widen(overflow), VFW_E_INVALID_FILE_FORMAT},
      {"256 bytes", plat::Widen(at256), E_INVALIDARG},
      {"multi-byte over 255 bytes", wide, E_INVALIDARG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A movie is loaded before each failure so that there is something to lose: the calls after it
    // must behave as if nothing had ever been loaded.
    ASSERT_EQ(Load(good), S_OK);
    EXPECT_EQ(vok_->LoadFile(c.path.c_str()), c.result);
    LONG kind = -7;
    EXPECT_EQ(vok_->GetAudioKind(&kind), E_UNEXPECTED);
    EXPECT_EQ(kind, -7);
    EXPECT_EQ(vok_->ExportAudio(plat::Widen(dir_ / "x.zau").c_str()), E_UNEXPECTED);
    EXPECT_TRUE(OfferedType() == CMediaType());
  }
  ASSERT_EQ(Load(good), S_OK);
  // A null path clears the loaded movie too, not just paths that turn out to be bad.
  EXPECT_EQ(vok_->LoadFile(nullptr), E_POINTER);
  EXPECT_TRUE(OfferedType() == CMediaType());
  // The longest path that is still accepted.
  EXPECT_EQ(Load(at255), S_OK);
  EXPECT_EQ(AudioKind(), ZMV_AUDIO_NONE);
}

// The two movies differ in size, timing, frame count and audio, so anything left over from the
// first would show. The second runs at 200 ms a frame, which puts the end of its last sample at
// 4000000.
TEST_F(VokOutputPinTest, LoadingASecondMovieReplacesTheFirst) {
  const std::string first = Write(Movie(zmvgen::Frames(5, 30), 1000, 15, 100, 80), "first.zmv");
  zmvgen::MovieSpec second = Movie(zmvgen::Frames(2, 9), 200, 1, 64, 48);
  second.audio = zmvgen::Audio::External;
  ASSERT_EQ(Load(first), S_OK);
  ASSERT_EQ(Load(Write(second, "second.zmv")), S_OK);
  EXPECT_EQ(OfferedFormat(), ExpectedFormat(64, 48, 200 * 10000, kVok1));
  EXPECT_EQ(AudioKind(), ZMV_AUDIO_EXTERNAL);
  ASSERT_EQ(Connect(), S_OK);
  RunToEnd();
  const auto samples = sink_->Samples();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(Bytes(samples[1]), zmvgen::FramePayload(1, 9));
  EXPECT_EQ(samples[1].end, 2 * 200 * 10000);
}

TEST_F(VokOutputPinTest, ReportsTheAudioKind) {
  // A positive length means embedded, even at offset 0. With offset 0, a length of 0 or -1 means
  // no audio, while -1 in both fields means external.
  const struct {
    int32_t offset, length;
    ZmvAudioKind kind;
  } cases[] = {
      {0, 0, ZMV_AUDIO_NONE}, {-1, -1, ZMV_AUDIO_EXTERNAL}, {0, -1, ZMV_AUDIO_NONE}, {0, 1, ZMV_AUDIO_EMBEDDED}};
  for (const auto& c : cases) {
    zmvgen::MovieSpec spec = Movie(zmvgen::Frames(1, 10));
    spec.audioOffset = c.offset;
    spec.audioLength = c.length;
    ASSERT_EQ(Load(Write(spec)), S_OK);
    EXPECT_EQ(AudioKind(), c.kind) << c.offset << "/" << c.length;
  }
  EXPECT_EQ(vok_->GetAudioKind(nullptr), E_POINTER);
}

TEST_F(VokOutputPinTest, ControlInterfaceBeforeALoad) {
  LONG kind = -7;
  EXPECT_EQ(vok_->GetAudioKind(&kind), E_UNEXPECTED);
  EXPECT_EQ(kind, -7);
  // A null argument is reported before the lack of a movie, here and in ExportAudio.
  EXPECT_EQ(vok_->GetAudioKind(nullptr), E_POINTER);
  EXPECT_EQ(vok_->ExportAudio(plat::Widen(dir_ / "a.zau").c_str()), E_UNEXPECTED);
  EXPECT_EQ(vok_->ExportAudio(nullptr), E_POINTER);
  EXPECT_EQ(vok_->SetMode(1), S_OK);
  EXPECT_FALSE(testing_support::Exists(dir_ / "a.zau"));
}

TEST_F(VokOutputPinTest, ExportsEmbeddedAudio) {
  const std::string wav = zmvgen::MakeToneWav({8000, 1, 16}, 200);
  zmvgen::MovieSpec spec = Movie(zmvgen::Frames(3, 40));
  spec.audio = zmvgen::Audio::Embedded;
  spec.audioBytes = wav;
  ASSERT_EQ(Load(Write(spec)), S_OK);
  ASSERT_EQ(AudioKind(), ZMV_AUDIO_EMBEDDED);
  // The target already exists, so the export has to replace its content and leave none of it
  // behind.
  WriteFile(dir_ / "movie.zau", "older and longer content than nothing");
  EXPECT_EQ(vok_->ExportAudio(plat::Widen(dir_ / "movie.zau").c_str()), S_OK);
  EXPECT_EQ(ReadFile(dir_ / "movie.zau"), wav);
  // A failed copy is reported, with the file system's reason, and leaves the file as it was.
  EXPECT_EQ(vok_->ExportAudio(plat::Widen(dir_ / "missing/movie.zau").c_str()),
            HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  // An empty path gives the general failure code, unlike the missing directory above, which keeps
  // its own reason.
  EXPECT_EQ(vok_->ExportAudio(L""), E_FAIL);
  // Exporting does not disturb the stream, and works after a stop closed the movie.
  ASSERT_EQ(Connect(), S_OK);
  RunToEnd();
  EXPECT_EQ(sink_->SampleCount(), 3u);
  Stop();
  fs::remove(dir_ / "movie.zau");
  EXPECT_EQ(vok_->ExportAudio(plat::Widen(dir_ / "movie.zau").c_str()), S_OK);
  EXPECT_EQ(ReadFile(dir_ / "movie.zau"), wav);
}

TEST_F(VokOutputPinTest, ExportWithoutEmbeddedAudioWritesNothing) {
  for (zmvgen::Audio audio : {zmvgen::Audio::None, zmvgen::Audio::External}) {
    zmvgen::MovieSpec spec = Movie(zmvgen::Frames(1, 10));
    spec.audio = audio;
    ASSERT_EQ(Load(Write(spec)), S_OK);
    // The file must not even be created, so the kind of audio has to be known before the target is
    // opened.
    EXPECT_EQ(vok_->ExportAudio(plat::Widen(dir_ / "movie.zau").c_str()), E_FAIL);
    EXPECT_FALSE(testing_support::Exists(dir_ / "movie.zau"));
  }
}

TEST_F(VokOutputPinTest, GetPagesNamesThePropertyPage) {
  ISpecifyPropertyPages* pages = nullptr;
  ASSERT_EQ(ipin_->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pages)), S_OK);
  CAUUID list{};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  ASSERT_EQ(list.cElems, 1u);
  ASSERT_NE(list.pElems, nullptr);
  EXPECT_EQ(list.pElems[0], CLSID_VokSourcePropertyPage);
  // The array is allocated by the pin and owned by the caller, as COM's rule for CAUUID asks.
  CoTaskMemFree(list.pElems);
  EXPECT_EQ(pages->GetPages(nullptr), E_POINTER);
  pages->Release();
}

TEST_F(VokOutputPinTest, QueryInterfaceRules) {
  const struct {
    const IID* iid;
    HRESULT result;
  } cases[] = {{&IID_IVokSource, S_OK},
               {&IID_ISpecifyPropertyPages, S_OK},
               {&IID_IPin, S_OK},
               {&IID_IQualityControl, S_OK},
               {&IID_IUnknown, S_OK},
               {&IID_IBaseFilter, E_NOINTERFACE},
               {&IID_IMemInputPin, E_NOINTERFACE}};
  for (const auto& c : cases) {
    void* p = nullptr;
    EXPECT_EQ(ipin_->QueryInterface(*c.iid, &p), c.result);
    // On refusal the out pointer must be null, so a caller that tests the pointer instead of the
    // result is served as well.
    EXPECT_EQ(p != nullptr, c.result == S_OK);
    // Works for whichever interface came back, because every COM interface begins with IUnknown's
    // methods.
    if (p) static_cast<IUnknown*>(p)->Release();
    EXPECT_EQ(ipin_->QueryInterface(*c.iid, nullptr), E_POINTER);
  }
  // IVokSource leads back to the pin, and its references are the filter's.
  IVokSource* vok = nullptr;
  ASSERT_EQ(ipin_->QueryInterface(IID_IVokSource, reinterpret_cast<void**>(&vok)), S_OK);
  IPin* back = nullptr;
  ASSERT_EQ(vok->QueryInterface(IID_IPin, reinterpret_cast<void**>(&back)), S_OK);
  EXPECT_EQ(back, ipin_);
  // AddRef returns the new count. With n references held, this gives n + 1 and the Release
  // restores n, so the pin's AddRef must also return n + 1 if both share one counter.
  const ULONG before = filter_->AddRef();
  filter_->Release();
  EXPECT_EQ(vok->AddRef(), before);
  // Pairs with the AddRef inside the comparison above; the last Release of vok pairs with its
  // QueryInterface.
  vok->Release();
  back->Release();
  vok->Release();
}

}  // namespace
