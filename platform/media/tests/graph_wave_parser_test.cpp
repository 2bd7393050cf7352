// The file source and the WAVE parser: the RIFF walk over good and damaged files, the block
// size, and whole graphs in which AddSourceFilter and intelligent connect put the parser between
// a WAV file and a renderer that takes only audio, as the converter's graph does for ZAU files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "file_source.h"
#include "graph_test_support.h"
#include "test_renderer.h"
#include "wave_parser.h"

namespace {

using graph_test::Chunk;
using graph_test::ChunkWithSize;
using graph_test::ComPtr;
using graph_test::FirstPin;
using graph_test::Le16;
using graph_test::Pattern;
using graph_test::Riff;
using graph_test::WaveFormat;
using graph_test::Wide;

// Gives ParseWave an in-memory file. The lambda holds a reference, so bytes must outlive the
// reader. A range that passes the end fails as a whole instead of giving a short read, and
// negative values are refused before the casts to unsigned.
plat::media::ReadAt Over(const std::string& bytes) {
  return [&bytes](LONGLONG offset, LONG n, BYTE* out) {
    if (offset < 0 || n < 0 || static_cast<size_t>(offset) + static_cast<size_t>(n) > bytes.size()) return false;
    std::memcpy(out, bytes.data() + offset, static_cast<size_t>(n));
    return true;
  };
}

// 16-bit stereo: 2 channels of 2 bytes make blocks of 4, and 44100 of them a second make 176400
// bytes. It stops before cbSize, which is why the expected formats below append Le16(0).
const std::string kPcmFormat = WaveFormat(1, 2, 44100, 176400, 4, 16);
// IMA ADPCM: a 20-byte fmt chunk whose cbSize of 2 carries wSamplesPerBlock (1017).
const std::string kAdpcmFormat = WaveFormat(0x11, 1, 22050, 11155, 512, 4) + Le16(2) + Le16(1017);

// --- the RIFF walk ---------------------------------------------------------------------------------

TEST(WaveLayout, ReadsTheFormatAndDataOfGoodFiles) {
  // An odd length, so the chunk gets a pad byte. The expected data length stays 7, and the walk
  // has to step over the pad to reach the junk chunk.
  const std::string data7 = Pattern(7);
  // dataStart counts from the start of the file: 12 bytes of RIFF header, 8 + 16 for a plain fmt
  // chunk and 8 for the data header give 44. A fmt body of 18 or 20 bytes moves it to 46 or 48. In
  // the last case the data chunk lies outside the size in the RIFF header and is still expected to
  // be found, so the walk has to go by the file's real length; dataLength is cut to the 40 bytes
  // present while declared keeps 1000000.
  struct Case {
    const char* what;
    std::string file;
    std::string format;  // the expected format block
    LONGLONG dataStart, dataLength, declared;
  } cases[] = {
      {"16-byte fmt gets cbSize 0", Riff(Chunk("fmt ", kPcmFormat) + Chunk("data", Pattern(100))), kPcmFormat + Le16(0),
       44, 100, 100},
      {"18-byte fmt with cbSize 0", Riff(Chunk("fmt ", kPcmFormat + Le16(0)) + Chunk("data", Pattern(8))),
       kPcmFormat + Le16(0), 46, 8, 8},
      {"cbSize and its bytes kept", Riff(Chunk("fmt ", kAdpcmFormat) + Chunk("data", Pattern(512))), kAdpcmFormat, 48,
       512, 512},
      {"bytes past cbSize ignored", Riff(Chunk("fmt ", kAdpcmFormat + "zz") + Chunk("data", Pattern(4))), kAdpcmFormat,
       50, 4, 4},
      {"LIST first, odd sizes padded",
       Riff(Chunk("LIST", "INFOa") + Chunk("fmt ", kPcmFormat) + Chunk("data", data7) + Chunk("junk", "x")),
       kPcmFormat + Le16(0), 12 + 14 + 24 + 8, 7, 7},
      {"data before fmt", Riff(Chunk("data", Pattern(8)) + Chunk("fmt ", kPcmFormat)), kPcmFormat + Le16(0), 20, 8, 8},
      {"data longer than the file", Riff(Chunk("fmt ", kPcmFormat)) + ChunkWithSize("data", 1000000, Pattern(40)),
       kPcmFormat + Le16(0), 44, 40, 1000000},
  };
  for (const Case& c : cases) {
    plat::media::WaveLayout layout;
    plat::media::WaveError error;
    // Stops at the first file that does not parse, because its layout would hold nothing worth
    // comparing.
    ASSERT_TRUE(plat::media::ParseWave(Over(c.file), static_cast<LONGLONG>(c.file.size()), &layout, &error))
        << c.what << ": " << error.message;
    EXPECT_EQ(std::string(layout.format.begin(), layout.format.end()), c.format) << c.what;
    EXPECT_EQ(layout.dataStart, c.dataStart) << c.what;
    EXPECT_EQ(layout.dataLength, c.dataLength) << c.what;
    EXPECT_EQ(layout.declaredLength, c.declared) << c.what;
  }
}

// Each refusal must name the offset of the offending field or chunk. With fmt as the first chunk
// its body starts at 20, which puts nChannels at 22, nSamplesPerSec at 24, nAvgBytesPerSec at 28,
// nBlockAlign at 32 and wBitsPerSample at 34.
TEST(WaveLayout, RefusesDamagedFilesSayingWhereTheyWentWrong) {
  const std::string zeroAlign = WaveFormat(1, 1, 8000, 8000, 0, 8);
  // The zero is the average byte rate, the field at offset 28; the sample rate stays 8000.
  const std::string zeroRate = WaveFormat(1, 1, 8000, 0, 1, 8);
  // For a chunk that is absent the offset is the end of the file. Without data that is 12 + 24 +
  // 12 = 48, and with a lone 4-byte data chunk 12 + 12 = 24. In the case with the oversized LIST,
  // the fmt chunk behind it is really there, but the claimed size carries the walk past it, so the
  // message reports the file's length of 58.
  struct Case {
    std::string file;
    std::string message;
  } cases[] = {
      {Riff(Chunk("fmt ", kPcmFormat.substr(0, 14)) + Chunk("data", "ab")),
       "fmt chunk shorter than 16 bytes at offset 20"},
      {Riff(Chunk("fmt ", kPcmFormat) + Chunk("LIST", "INFO")),
       "no data chunk before the end of the file at offset 48"},
      {Riff(Chunk("data", "abcd")), "no fmt chunk before the end of the file at offset 24"},
      {"RIFX" + std::string(8, '\0'), "no RIFF header at offset 0"},
      {std::string("RIFF") + std::string(4, '\0') + "AVI " + Chunk("fmt ", kPcmFormat),
       "RIFF form 'AVI ' is not WAVE at offset 8"},
      {"RIFF\x04", "file of 5 bytes too short for a RIFF header at offset 0"},
      {Riff(Chunk("fmt ", zeroAlign) + Chunk("data", "ab")), "nBlockAlign of 0 in the fmt chunk at offset 32"},
      {Riff(Chunk("fmt ", zeroRate) + Chunk("data", "ab")), "nAvgBytesPerSec of 0 in the fmt chunk at offset 28"},
      // Formats no reader can play.
      {Riff(Chunk("fmt ", WaveFormat(1, 0, 8000, 8000, 1, 8)) + Chunk("data", "ab")),
       "nChannels of 0 in the fmt chunk at offset 22"},
      {Riff(Chunk("fmt ", WaveFormat(0x11, 8193, 8000, 8000, 1, 4)) + Chunk("data", "ab")),
       "nChannels of 8193 in the fmt chunk at offset 22"},
      {Riff(Chunk("fmt ", WaveFormat(0x55, 1, 0xFFFFFFFFu, 8000, 1, 0)) + Chunk("data", "ab")),
       "nSamplesPerSec of 4294967295 in the fmt chunk at offset 24"},
      {Riff(Chunk("fmt ", WaveFormat(0x55, 1, 0, 8000, 1, 0)) + Chunk("data", "ab")),
       "nSamplesPerSec of 0 in the fmt chunk at offset 24"},
      {Riff(Chunk("fmt ", WaveFormat(1, 2, 8000, 32000, 4, 0)) + Chunk("data", "ab")),
       "wBitsPerSample of 0 for PCM in the fmt chunk at offset 34"},
      {Riff(Chunk("fmt ", WaveFormat(1, 2, 8000, 24000, 3, 16)) + Chunk("data", "ab")),
       "nBlockAlign of 3 for PCM of 2 channels of 16 bits (4 expected) in the fmt chunk at offset 32"},
      {Riff(Chunk("fmt ", WaveFormat(1, 2, 8000, 1, 4, 16)) + Chunk("data", "ab")),
       "nAvgBytesPerSec of 1 for PCM at 8000 Hz in blocks of 4 bytes in the fmt chunk at offset 28"},
      {Riff(Chunk("fmt ", kPcmFormat + Le16(10)) + Chunk("data", "ab")),
       "fmt chunk of 18 bytes shorter than its cbSize of 10 needs at offset 20"},
      {Riff("") + "fmt " + graph_test::Le32(16) + "12345678",
       "fmt chunk cut short by the end of the file at offset 20"},
      // A chunk that claims more than the file: the walk ends there, past everything after it.
      {Riff(ChunkWithSize("LIST", 0xFFFFFFFFu, "INFO") + Chunk("fmt ", kPcmFormat) + Chunk("data", "ab")),
       "no fmt chunk before the end of the file at offset 58"},
  };
  for (const Case& c : cases) {
    plat::media::WaveLayout layout;
    plat::media::WaveError error;
    // EXPECT lets the remaining cases run after a failure, and the expected message identifies the
    // case.
    EXPECT_FALSE(plat::media::ParseWave(Over(c.file), static_cast<LONGLONG>(c.file.size()), &layout, &error))
        << c.message;
    EXPECT_EQ(error.code, VFW_E_INVALID_FILE_FORMAT) << c.message;
    EXPECT_EQ(error.message, c.message);
  }
}

// The size is a quarter of the byte rate, held to at most 1 MiB, cut down to a multiple of
// nBlockAlign and never less than one block. For 11155 and 512: 11155 / 4 = 2788, which holds 5
// blocks, 2560 bytes. For 400000000 and 6 the cap of 1048576 holds 174762 blocks, 1048572 bytes.
TEST(WaveLayout, BlocksAreAQuarterSecondOfWholeBlocks) {
  // The two fields set here are the ones the expected sizes depend on; the rest stay zero.
  auto wfx = [](uint32_t avg, uint16_t align) {
    WAVEFORMATEX f{};
    f.nAvgBytesPerSec = avg;
    f.nBlockAlign = align;
    return f;
  };
  EXPECT_EQ(plat::media::WaveBlockBytes(wfx(176400, 4)), 44100);
  EXPECT_EQ(plat::media::WaveBlockBytes(wfx(8000, 1)), 2000);
  EXPECT_EQ(plat::media::WaveBlockBytes(wfx(11155, 512)), 2560);       // 2788 cut to whole blocks
  EXPECT_EQ(plat::media::WaveBlockBytes(wfx(1000, 4096)), 4096);       // one block at least
  EXPECT_EQ(plat::media::WaveBlockBytes(wfx(400000000, 6)), 1048572);  // at most 1 MiB
}

// --- the parser connected to a file source, without a graph --------------------------------------------

class WaveParserFilter : public ::testing::Test {
 protected:
  testing_support::TempPrefix prefix;
  testing_support::TempDir dir;
};

// Connects the two filters directly, so the result comes from the pins themselves and not from a
// graph manager that tries several filters and picks an error.
TEST_F(WaveParserFilter, ARefusedConnectionKeepsTheReason) {
  const std::string path = dir / "short-fmt.wav";
  testing_support::WriteFile(path, Riff(Chunk("fmt ", kPcmFormat.substr(0, 14)) + Chunk("data", "abcd")));
  HRESULT hr = S_OK;
  CUnknown* sourceObject = CFileSource::CreateInstance(nullptr, &hr);
  CUnknown* parserObject = CWaveParser::CreateInstance(nullptr, &hr);
  ASSERT_EQ(hr, S_OK);
  auto* source = static_cast<CFileSource*>(sourceObject);
  auto* parser = static_cast<CWaveParser*>(parserObject);
  // CreateInstance follows the base classes' convention of returning an object with no reference
  // counted yet. These calls take the test's own references, which the NonDelegatingRelease calls
  // at the end give back.
  source->NonDelegatingAddRef();
  parser->NonDelegatingAddRef();

  // The output pin exists once a file is loaded, so FirstPin must come after Load.
  EXPECT_EQ(source->GetPinCount(), 0);
  ASSERT_EQ(source->Load(Wide(path).c_str(), nullptr), S_OK);
  ComPtr<IPin> out = FirstPin(source, PINDIR_OUTPUT);
  ComPtr<IPin> in = FirstPin(parser, PINDIR_INPUT);
  ASSERT_TRUE(out && in);
  // The parser reads the file while the pins connect, and its format error has to come out of
  // Connect unchanged. LastError then keeps the detail an HRESULT cannot carry.
  EXPECT_EQ(out->Connect(in.Get(), nullptr), VFW_E_INVALID_FILE_FORMAT);
  EXPECT_EQ(parser->LastError().message, "fmt chunk shorter than 16 bytes at offset 20");
  EXPECT_EQ(parser->LastError().offset, 20);
  // A refusal must leave neither side believing it is connected.
  EXPECT_FALSE(plat::media::IsConnected(out.Get()));
  EXPECT_FALSE(plat::media::IsConnected(in.Get()));

  // The pins are let go before the filters they belong to.
  out.Reset();
  in.Reset();
  parser->NonDelegatingRelease();
  source->NonDelegatingRelease();
}

// Covers both ways of reading through IAsyncReader: SyncRead with plain byte offsets, and Request
// with WaitForNext, where a sample carries the range. The flush comes last because it makes the
// reader refuse further requests until EndFlush.
TEST_F(WaveParserFilter, TheSourceReadsWhatItIsAskedFor) {
  const std::string bytes = Pattern(1000);
  const std::string path = dir / "bytes.bin";
  testing_support::WriteFile(path, bytes);
  HRESULT hr = S_OK;
  auto* source = static_cast<CFileSource*>(CFileSource::CreateInstance(nullptr, &hr));
  source->NonDelegatingAddRef();
  ASSERT_EQ(source->Load(Wide(path).c_str(), nullptr), S_OK);
  ComPtr<IAsyncReader> reader;
  ASSERT_EQ(FirstPin(source, PINDIR_OUTPUT)->QueryInterface(IID_IAsyncReader, reader.OutVoid()), S_OK);

  LONGLONG total = 0, available = 0;
  EXPECT_EQ(reader->Length(&total, &available), S_OK);
  EXPECT_EQ(total, 1000);
  EXPECT_EQ(available, 1000);
  std::string buf(100, '\0');
  // Ends exactly at the last byte, 900 + 100 = 1000, so this is still a full read and not S_FALSE.
  EXPECT_EQ(reader->SyncRead(900, 100, reinterpret_cast<BYTE*>(buf.data())), S_OK);
  EXPECT_EQ(buf, bytes.substr(900));
  // Asks for bytes 950 to 1050 of 1000. The 50 that exist are delivered and S_FALSE marks the
  // short read; the rest of buf is not checked.
  EXPECT_EQ(reader->SyncRead(950, 100, reinterpret_cast<BYTE*>(buf.data())), S_FALSE);
  EXPECT_EQ(buf.substr(0, 50), bytes.substr(950));
  EXPECT_EQ(reader->SyncRead(-1, 10, reinterpret_cast<BYTE*>(buf.data())), E_INVALIDARG);

  // Requests: the byte range rides in the sample's times (bytes x 10^7).
  ALLOCATOR_PROPERTIES props{2, 256, 1, 0};
  ComPtr<IMemAllocator> alloc;
  ASSERT_EQ(reader->RequestAllocator(nullptr, &props, alloc.Out()), S_OK);
  // GetBuffer fails on an allocator that has not been committed.
  ASSERT_EQ(alloc->Commit(), S_OK);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(alloc->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  // Asks for bytes 10 up to but not including 74, which is 64 bytes and fits the 256-byte buffer.
  REFERENCE_TIME start = 10 * 10000000LL, stop = 74 * 10000000LL;
  sample->SetTime(&start, &stop);
  // The 7 is the caller's own token, which WaitForNext must hand back with the sample.
  EXPECT_EQ(reader->Request(sample, 7), S_OK);
  IMediaSample* done = nullptr;
  DWORD_PTR user = 0;
  EXPECT_EQ(reader->WaitForNext(1000, &done, &user), S_OK);
  // The same sample comes back, so there is one reference from GetBuffer to give back, and the
  // test does that through sample below.
  EXPECT_EQ(done, sample);
  EXPECT_EQ(user, 7u);
  BYTE* p = nullptr;
  done->GetPointer(&p);
  EXPECT_EQ(done->GetActualDataLength(), 64);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p), 64), bytes.substr(10, 64));
  // Nothing is outstanding now, and a timeout of 0 must return at once. The call may write to
  // done, so the test goes on with sample.
  EXPECT_EQ(reader->WaitForNext(0, &done, &user), VFW_E_TIMEOUT);
  EXPECT_EQ(reader->BeginFlush(), S_OK);
  EXPECT_EQ(reader->Request(sample, 8), VFW_E_WRONG_STATE);
  // Had the flush not ended waiting, this infinite wait would hang the test.
  EXPECT_EQ(reader->WaitForNext(INFINITE, &done, &user), VFW_E_WRONG_STATE);
  EXPECT_EQ(reader->EndFlush(), S_OK);
  // The sample returns to its allocator before Decommit, so no buffer is still out when the memory
  // is given up.
  sample->Release();
  alloc->Decommit();

  reader.Reset();
  alloc.Reset();
  source->NonDelegatingRelease();
}

// --- whole graphs through the registry ---------------------------------------------------------------

class WaveGraph : public graph_test::GraphFixture {
 protected:
  // Adds a capture graph builder and a renderer to the base fixture's graph. The base has to run
  // first, since it starts COM and creates the graph used here.
  void SetUp() override {
    GraphFixture::SetUp();
    ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                               builder.OutVoid()),
              S_OK);
    // Without this the builder would work in a graph of its own, and control and events would not
    // see the filters it connects.
    ASSERT_EQ(builder->SetFiltergraph(graph.Get()), S_OK);
    // Adopt takes over the reference Create returns. Being audio only, the renderer cannot take
    // the source's byte stream directly, which is what forces a parser in between.
    renderer = ComPtr<CTestRenderer>::Adopt(CTestRenderer::Create(&MEDIATYPE_Audio));
    ASSERT_EQ(graph->AddFilter(renderer.Get(), L"Renderer"), S_OK);
  }
  void TearDown() override {
    // The builder refers to the graph and is a COM object itself, so it goes before the base
    // releases the graph and closes COM.
    builder.Reset();
    GraphFixture::TearDown();
  }

  // The file's source as AddSourceFilter picks it, rendered into the audio renderer.
  HRESULT Render(const std::string& path, ComPtr<IBaseFilter>* source) {
    // The status of either step is returned as it is, so a caller can tell success from a
    // particular failure.
    HRESULT hr = graph->AddSourceFilter(Wide(path).c_str(), L"AudioSrc", source->Out());
    if (FAILED(hr)) return hr;
    // No category, media type or middle filter is given, so the graph manager has to find the
    // parser by itself from the registry.
    return builder->RenderStream(nullptr, nullptr, source->Get(), nullptr, renderer.Get());
  }

  // Returns the first filter of that class, or an empty pointer if there is none or the graph
  // cannot be enumerated.
  ComPtr<IBaseFilter> FilterOfClass(const CLSID& clsid) {
    ComPtr<IEnumFilters> e;
    if (FAILED(graph->EnumFilters(e.Out()))) return {};
    IBaseFilter* f = nullptr;
    ULONG fetched = 0;
    while (e->Next(1, &f, &fetched) == S_OK && fetched == 1) {
      // Adopting the enumerator's reference releases the filters that do not match at the end of
      // each turn.
      ComPtr<IBaseFilter> filter = ComPtr<IBaseFilter>::Adopt(f);
      CLSID c{};
      filter->GetClassID(&c);
      if (c == clsid) return filter;
    }
    return {};
  }
  bool HasParser() { return static_cast<bool>(FilterOfClass(CLSID_WAVEParser)); }

  ComPtr<ICaptureGraphBuilder2> builder;
  ComPtr<CTestRenderer> renderer;
};

TEST_F(WaveGraph, DeliversExactlyTheDataBytesWithTheFmtChunkAsFormat) {
  // The data lengths leave a short last block. For PCM, 405720 bytes are 9 blocks of 44100 and one
  // of 8820; for ADPCM, 3587 bytes are one of 2560 and one of 1027; the 999 bytes at 1000 a second
  // are three of 250 and one of 249.
  struct Case {
    const char* what;
    std::string format;  // fmt chunk body
    std::string chunksBefore;
    std::string data;
    std::string expectedFormat;
  } cases[] = {
      {"PCM, 2.3 s", kPcmFormat, "", Pattern(405720), kPcmFormat + Le16(0)},
      {"ADPCM with its extra bytes", kAdpcmFormat, Chunk("LIST", "INFOodd"), Pattern(512 * 7 + 3), kAdpcmFormat},
      {"any tag, odd data", WaveFormat(0x1234, 1, 1000, 1000, 1, 8), Chunk("fact", Pattern(4)), Pattern(999),
       WaveFormat(0x1234, 1, 1000, 1000, 1, 8) + Le16(0)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / ("in" + std::to_string(n++) + ".wav");
    testing_support::WriteFile(path, Riff(c.chunksBefore + Chunk("fmt ", c.format) + Chunk("data", c.data)));
    ComPtr<IBaseFilter> source;
    ASSERT_EQ(Render(path, &source), S_OK);
    // Shows that the connection really went through the WAVE parser found in the registry.
    EXPECT_TRUE(HasParser());

    CMediaType type = renderer->ConnectionType();
    // expectedFormat includes cbSize, so it covers a whole 18-byte WAVEFORMATEX and can be read as
    // one.
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(c.expectedFormat.data());
    EXPECT_EQ(*type.Type(), MEDIATYPE_Audio);
    // The subtype must follow from the format tag, also for 0x1234, so a tag needs no entry in a
    // list of known codecs.
    EXPECT_EQ(*type.Subtype(), MediaSubtypeFromFourCC(wfx->wFormatTag));
    EXPECT_EQ(*type.FormatType(), FORMAT_WaveFormatEx);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(type.Format()), type.FormatLength()), c.expectedFormat);

    // The renderer serves all the cases, so samples of an earlier file must not count for this
    // one.
    renderer->ClearRecord();
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(WaitForEnd(), EC_COMPLETE);
    // Stopping first ends the streaming, so the record is complete and no longer changes when it
    // is read.
    ASSERT_EQ(control->Stop(), S_OK);
    std::vector<RecordedSample> got = renderer->Samples();
    EXPECT_EQ(graph_test::Concatenated(got), c.data);
    // Times are in units of 100 ns and come from the byte offset, not from adding up durations, so
    // rounding does not build up. A PCM block of 44100 bytes ends at 44100 * 10000000 / 176400 =
    // 2500000, and the first ADPCM block of 2560 bytes ends at 2294935, rounded down.
    LONGLONG offset = 0;
    const LONGLONG block = plat::media::WaveBlockBytes(*wfx);
    for (size_t i = 0; i < got.size(); ++i) {
      const LONGLONG size = static_cast<LONGLONG>(got[i].bytes.size());
      EXPECT_EQ(got[i].start, offset * 10000000 / wfx->nAvgBytesPerSec) << "sample " << i;
      EXPECT_EQ(got[i].end, (offset + size) * 10000000 / wfx->nAvgBytesPerSec) << "sample " << i;
      // The last sample holds what is left and may be shorter than a block.
      if (i + 1 < got.size()) {
        EXPECT_EQ(size, block) << "sample " << i;
      }
      EXPECT_TRUE(got[i].syncPoint);
      // The start of a run is a break in the stream; the blocks after it follow on without a gap.
      EXPECT_EQ(got[i].discontinuity, i == 0);
      offset += size;
    }

    // Taken apart again for the next file.
    ComPtr<IBaseFilter> parser = FilterOfClass(CLSID_WAVEParser);
    ASSERT_TRUE(parser);
    // The renderer stays for the next case. Both other filters must go, since a parser left behind
    // would make HasParser true without the next file having needed one.
    ASSERT_EQ(graph->RemoveFilter(source.Get()), S_OK);
    ASSERT_EQ(graph->RemoveFilter(parser.Get()), S_OK);
  }
}

// The header promises 10000000 bytes and 30000 exist. The parser must end the stream at the real
// end of the file instead of failing or waiting for the rest.
TEST_F(WaveGraph, ADataChunkLongerThanTheFileDeliversWhatIsThereThenEnds) {
  const std::string data = Pattern(30000);
  const std::string path = dir / "cut.wav";
  testing_support::WriteFile(path, Riff(Chunk("fmt ", kPcmFormat)) + ChunkWithSize("data", 10000000, data));
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(Render(path, &source), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  EXPECT_EQ(WaitForEnd(), EC_COMPLETE);
  EXPECT_EQ(graph_test::Concatenated(renderer->Samples()), data);
  // One end of stream per run: a second one would mean that both the cut and the end of the file
  // were signalled.
  EXPECT_EQ(renderer->EndOfStreamCount(), 1);
}

// Stopping must take the parser back to the start of the data. The second run would otherwise
// deliver nothing or go on with later times.
TEST_F(WaveGraph, StopThenRunDeliversTheDataAgainFromItsStart) {
  const std::string data = Pattern(100000);
  const std::string path = dir / "again.wav";
  testing_support::WriteFile(path, Riff(Chunk("fmt ", kPcmFormat) + Chunk("data", data)));
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(Render(path, &source), S_OK);
  for (int run = 0; run < 2; ++run) {
    // Cleared per run, so each comparison covers a single pass over the data.
    renderer->ClearRecord();
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(WaitForEnd(), EC_COMPLETE);
    ASSERT_EQ(control->Stop(), S_OK);
    std::vector<RecordedSample> got = renderer->Samples();
    EXPECT_EQ(graph_test::Concatenated(got), data) << "run " << run;
    // front() on an empty vector is undefined, so the test stops here if nothing arrived.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front().start, 0);
  }
}

TEST_F(WaveGraph, AddSourceFilterTakesDosPaths) {
  // Drive D: of the prefix now leads to the temporary directory, where the file is stored as
  // Party.ZAU. Asking for party.zau also checks that the lookup ignores case, as Windows paths do.
  prefix.AddDrive('d', dir.path());
  testing_support::WriteFile(dir / "Party.ZAU", Riff(Chunk("fmt ", kPcmFormat) + Chunk("data", Pattern(400))));
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(Render("D:\\party.zau", &source), S_OK);
  ComPtr<IFileSourceFilter> file;
  ASSERT_EQ(source->QueryInterface(IID_IFileSourceFilter, file.OutVoid()), S_OK);
  LPOLESTR name = nullptr;
  CMediaType mt;
  ASSERT_EQ(file->GetCurFile(&name, &mt), S_OK);
  // The name comes back as the caller gave it, not as the path or the spelling found on disk.
  EXPECT_EQ(std::wstring(name), L"D:\\party.zau");
  // The type is that of a WAVE stream although the extension is not .wav.
  EXPECT_EQ(*mt.Subtype(), MEDIASUBTYPE_WAVE);
  // GetCurFile allocates the name with the COM task allocator and leaves it to the caller to free.
  CoTaskMemFree(name);
  EXPECT_EQ(graph_test::FilterName(source.Get()), L"AudioSrc");
}

TEST_F(WaveGraph, AMissingFileGivesNoSource) {
  ComPtr<IBaseFilter> source;
  EXPECT_EQ(graph->AddSourceFilter(Wide(dir / "absent.zau").c_str(), L"AudioSrc", source.Out()),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // A failed call must leave neither a pointer nor a half-added filter in the graph.
  EXPECT_FALSE(source);
  EXPECT_EQ(graph_test::FilterClasses(graph.Get()).size(), 1u);  // the renderer alone
}

TEST_F(WaveGraph, FilesThatAreNotStreamableAudioGetASourceThatConnectsToNothing) {
  // The RIFF and WAVE tags in the header are enough for the source to offer MEDIASUBTYPE_WAVE,
  // even if the chunks behind them are unusable. Finding that out is left to the parser, so these
  // files fail at connection and not at loading.
  struct Case {
    const char* what;
    std::string bytes;
    GUID subtype;  // what the source offers
  } cases[] = {
      {"not audio at all", "just some text, no RIFF here", MEDIASUBTYPE_NULL},
      {"an AVI file", std::string("RIFF") + graph_test::Le32(4) + "AVI ", MEDIASUBTYPE_NULL},
      {"fmt chunk too short", Riff(Chunk("fmt ", kPcmFormat.substr(0, 12)) + Chunk("data", "ab")), MEDIASUBTYPE_WAVE},
      {"no data chunk", Riff(Chunk("fmt ", kPcmFormat) + Chunk("LIST", "INFO")), MEDIASUBTYPE_WAVE},
      {"empty file", "", MEDIASUBTYPE_NULL},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / ("bad" + std::to_string(n++) + ".zau");
    testing_support::WriteFile(path, c.bytes);
    ComPtr<IBaseFilter> source;
    // Adding the source succeeds for each of these files, the empty one included.
    ASSERT_EQ(graph->AddSourceFilter(Wide(path).c_str(), L"AudioSrc", source.Out()), S_OK);
    ComPtr<IPin> out = FirstPin(source.Get(), PINDIR_OUTPUT);
    ASSERT_TRUE(out);
    std::vector<std::pair<GUID, GUID>> types = plat::media::ProposedTypes(out.Get());
    // Exactly one type is offered, so a file that was not recognised does not also pass as WAVE.
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0].first, MEDIATYPE_Stream);
    EXPECT_EQ(types[0].second, c.subtype);

    HRESULT hr = builder->RenderStream(nullptr, nullptr, source.Get(), nullptr, renderer.Get());
    EXPECT_TRUE(FAILED(hr));
    // For a WAVE subtype the parser is tried and its own error has to reach the caller. For the
    // others it is enough that rendering fails, whatever the code.
    if (c.subtype == MEDIASUBTYPE_WAVE) {
      EXPECT_EQ(hr, VFW_E_INVALID_FILE_FORMAT);
    }
    // The parser tried on the way must be taken out of the graph again when it refuses the file.
    EXPECT_FALSE(HasParser());
    EXPECT_FALSE(plat::media::IsConnected(out.Get()));
    EXPECT_FALSE(plat::media::IsConnected(renderer->InputPin()));
    // Leaves the renderer alone in the graph, unconnected, as the next case expects.
    ASSERT_EQ(graph->RemoveFilter(source.Get()), S_OK);
  }
}

}  // namespace
