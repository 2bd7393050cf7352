// The movie reader against real files written by zmvgen: the chunk walk and its end rules,
// the audio kinds, audio export and its failure rules, and what Open refuses.
#include "zmv_reader.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "testsupport.h"
#include "zmvgen.h"

// --- the largest single allocation, to show what a lying chunk length costs -----------------
namespace {
// Holds the biggest request since a test last set it to zero. It is atomic because operator new
// can run on any thread, and its constant initialisation makes it usable by allocations that run
// before main.
std::atomic<size_t> g_largestAllocation{0};
void* Allocate(size_t n) {
  size_t seen = g_largestAllocation.load();
  // A failed exchange reloads seen, so the loop ends either when n is stored or when another
  // thread has already recorded something at least as large. Updating without the exchange could
  // overwrite a larger value with a smaller one.
  while (n > seen && !g_largestAllocation.compare_exchange_weak(seen, n)) {
  }
  // malloc(0) may return null, which would look like exhausted memory here, while operator new has
  // to return a usable pointer even for zero bytes. Such a request therefore becomes one byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace
// These replacements apply to the whole test program, so allocations made inside the reader are
// measured too. As the memory comes from malloc, the delete forms below have to be replaced along
// with them and call free.
void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
// The nothrow forms too: modules the test loads (the media module, while the prefix is made)
// allocate with them and free through the operator delete above.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  // Allocate reports failure by throwing; letting that leave a noexcept function would end the
  // process, so it becomes the null that nothrow callers test for.
  try {
    return Allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using zmvgen::Chunk;

// An owned copy of one chunk. NextChunk may reuse its buffer for the following chunk, so the tests
// copy tag and payload at once and compare the copies later.
struct Delivered {
  std::string tag;
  std::string payload;
  bool operator==(const Delivered&) const = default;
};

// gtest prints values through this operator when a comparison fails. Showing the size keeps a
// 12000-byte payload out of the log.
std::ostream& operator<<(std::ostream& os, const Delivered& d) {
  return os << "{" << d.tag << ", " << d.payload.size() << " bytes}";
}

std::vector<Delivered> ReadAll(ZmvReader& reader) {
  std::vector<Delivered> out;
  while (const ZmvChunk* c = reader.NextChunk()) {
    // Tag and payload are built with explicit lengths because both can hold zero bytes, at which a
    // plain C-string conversion would stop.
    out.push_back({std::string(reinterpret_cast<const char*>(c->Tag), 4),
                   std::string(reinterpret_cast<const char*>(c->Payload), static_cast<size_t>(c->Length))});
    if (out.size() > 10000) break;  // a reader that never ends fails below instead of hanging
  }
  return out;
}

// Without a name, each call writes movie.zmv, so the cases of a loop replace one another's movie
// in the same folder.
std::string Write(const TempDir& dir, const zmvgen::MovieSpec& spec, const std::string& name = "movie.zmv") {
  const std::string path = dir / name;
  WriteFile(path, zmvgen::Build(spec).bytes);
  return path;
}

// Every file in `dir` but the ones named, to catch temporary files left behind.
std::vector<std::string> OtherFiles(const TempDir& dir, std::initializer_list<std::string> known) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
  }
  return out;
}

Delivered D(const std::string& tag, const std::string& payload) { return {tag, payload}; }

// With the 4-byte tag and 4-byte length in front, these chunks take 18, 9 and 38 bytes in the
// file. The region lengths in the cases below are built from those numbers.
const std::string kA(10, 'a'), kB(1, 'b'), kC(30, 'c');

struct WalkCase {
  const char* name;
  zmvgen::MovieSpec spec;
  std::vector<Delivered> expected;
};

zmvgen::MovieSpec Spec(std::vector<Chunk> chunks) {
  zmvgen::MovieSpec s;
  s.chunks = std::move(chunks);
  return s;
}

// Changes only the length the trailer claims, not the chunks that are written, so region and
// content can disagree on purpose.
zmvgen::MovieSpec WithVideoLength(zmvgen::MovieSpec s, int32_t length) {
  s.videoLength = length;
  return s;
}

zmvgen::MovieSpec WithVideoOffset(zmvgen::MovieSpec s, int32_t offset) {
  s.videoOffset = offset;
  return s;
}

zmvgen::MovieSpec WithLeading(zmvgen::MovieSpec s, std::string leading) {
  s.leading = std::move(leading);
  return s;
}

// A header is read only while at least 9 bytes of the region remain. After the 18-byte chunk a, an
// empty chunk at the end leaves 8 and is skipped; with b behind it, 8 + 9 = 17 remain and it is
// delivered. With a VideoLength of 18 + 9, chunk c still starts inside the region, so all its 38
// bytes are read although they run past the end.
std::vector<WalkCase> WalkCases() {
  // The third member of Chunk is the length to declare in the header; left empty, the payload's
  // real size is used. The negative-length cases set it.
  const Chunk a{"VOKF", kA, {}}, b{"VOKF", kB, {}}, c{"VOKF", kC, {}}, empty{"VOKF", "", {}};
  const std::string big(12000, 'x');
  return {
      {"three chunks", Spec({a, b, c}), {D("VOKF", kA), D("VOKF", kB), D("VOKF", kC)}},
      {"region after leading bytes", WithLeading(Spec({a, b}), "junk"), {D("VOKF", kA), D("VOKF", kB)}},
      {"no chunks", Spec({}), {}},
      // The end rule wants 9 bytes left: a 1-byte chunk (9 bytes) at the end is read ...
      {"nine bytes left", Spec({a, b}), {D("VOKF", kA), D("VOKF", kB)}},
      // ... but with one byte less in the region its header starts too late.
      {"eight bytes left", WithVideoLength(Spec({a, b}), 18 + 8), {D("VOKF", kA)}},
      {"VideoLength 8", WithVideoLength(Spec({empty, a}), 8), {}},
      {"VideoLength 9", WithVideoLength(Spec({empty, a}), 9), {D("VOKF", "")}},
      {"VideoLength 0", WithVideoLength(Spec({a}), 0), {}},
      {"VideoLength negative", WithVideoLength(Spec({a}), -100), {}},
      {"VideoLength INT32_MIN", WithVideoLength(Spec({a}), INT32_MIN), {}},
      {"VideoLength INT32_MIN after leading bytes", WithVideoLength(WithLeading(Spec({a}), "junk"), INT32_MIN), {}},
      {"VideoOffset negative", WithVideoOffset(Spec({a}), -18), {}},
      {"VideoOffset past the file", WithVideoOffset(WithVideoLength(Spec({a}), 1000), 500), {}},
      {"header-only chunk at the region end", Spec({a, empty}), {D("VOKF", kA)}},
      {"header-only chunk followed by chunks", Spec({a, empty, b}), {D("VOKF", kA), D("VOKF", ""), D("VOKF", kB)}},
      {"tags never matter",
       Spec({{"ABCD", kA, {}}, {std::string("\0\0\0\0", 4), kB, {}}, {"\xff\xfe\xfd\xfc", kC, {}}}),
       {D("ABCD", kA), D(std::string("\0\0\0\0", 4), kB), D("\xff\xfe\xfd\xfc", kC)}},
      // Past the region's end but within the file: delivered whole, then the walk ends.
      {"chunk past the region end", WithVideoLength(Spec({a, c, b}), 18 + 9), {D("VOKF", kA), D("VOKF", kC)}},
      {"chunk above the buffer size", Spec({a, {"VOKF", big, {}}, b}), {D("VOKF", kA), D("VOKF", big), D("VOKF", kB)}},
      {"negative length ends the movie", Spec({a, {"VOKF", "", -5}, b}), {D("VOKF", kA)}},
      {"INT32_MIN length ends the movie", Spec({a, {"VOKF", "", INT32_MIN}, b}), {D("VOKF", kA)}},
  };
}

TEST(ZmvReader, WalksChunksByTheRegionRules) {
  TempDir dir;
  for (const WalkCase& c : WalkCases()) {
    ZmvReader reader;
    ASSERT_TRUE(reader.Open(Write(dir, c.spec).c_str())) << c.name;
    EXPECT_EQ(ReadAll(reader), c.expected) << c.name;
    EXPECT_EQ(reader.NextChunk(), nullptr) << c.name << ": once exhausted, always exhausted";
    EXPECT_TRUE(reader.IsOpen()) << c.name << ": exhaustion keeps the file open";
    // The frame count the converter and the wizard show progress against is the reader's.
    ZmvMovieFacts facts;
    ASSERT_TRUE(ReadZmvMovieFacts(dir / "movie.zmv", &facts)) << c.name;
    // The count has to follow the same end rules as the walk: with 26 bytes of region over chunks
    // a and b, both give one frame.
    EXPECT_EQ(facts.frames, static_cast<int64_t>(c.expected.size())) << c.name;
  }
}

// A last chunk claiming one byte more than the file holds is dropped; claiming exactly what is
// left (its own 10 bytes and the trailer's 44) it is delivered whole.
TEST(ZmvReader, DropsTruncatedLastChunk) {
  TempDir dir;
  const struct {
    // Two 18-byte chunks and the trailer make an 80-byte file, and the second payload starts at
    // byte 26. That leaves 80 - 26 = 54 bytes, so a claim of 54 fits and 55 does not.
    int32_t declared;
    size_t expectedChunks;
  } cases[] = {{10 + 44 + 1, 1}, {10 + 44, 2}, {1000000, 1}, {INT32_MAX, 1}};
  for (const auto& c : cases) {
    zmvgen::MovieSpec spec = Spec({{"VOKF", kA, {}}, {"VOKF", kA, c.declared}});
    // Without this larger claim the region's end could stop the walk, and the check against the
    // file's real size would go untested.
    spec.videoLength = 2 * 18 + 10000;  // the region claims more than the file has
    ZmvReader reader;
    ASSERT_TRUE(reader.Open(Write(dir, spec).c_str()));
    const auto chunks = ReadAll(reader);
    ASSERT_EQ(chunks.size(), c.expectedChunks) << c.declared;
    ZmvMovieFacts facts;
    ASSERT_TRUE(ReadZmvMovieFacts(dir / "movie.zmv", &facts));
    EXPECT_EQ(facts.frames, static_cast<int64_t>(c.expectedChunks)) << c.declared;
    if (c.expectedChunks == 2) {
      EXPECT_EQ(chunks[1].payload.size(), 54u);
      EXPECT_EQ(chunks[1].payload.substr(0, 10), kA);
    }
  }
}

// A caller's buffer takes each payload that fits it directly; a larger one comes from the
// reader's own buffer; the chunks are the same either way, and so is their order.
TEST(ZmvReader, ReadsPayloadsIntoTheCallersBufferWhenTheyFit) {
  TempDir dir;
  const std::vector<Chunk> frames = {{"VOKF", std::string(300, 'a'), {}},
                                     {"VOKF", "", {}},
                                     {"VOKF", std::string(301, 'c'), {}},
                                     {"VOKF", std::string(40, 'b'), {}}};
  const std::string path = Write(dir, Spec(frames));
  ZmvReader plain;
  ASSERT_TRUE(plain.Open(path.c_str()));
  // A second reader that is given no buffer supplies the reference, so both ways of reading are
  // compared on the same file.
  const auto expected = ReadAll(plain);
  ASSERT_EQ(expected.size(), frames.size());

  ZmvReader reader;
  ASSERT_TRUE(reader.Open(path.c_str()));
  // 300 bytes is exactly the first payload's size and one less than the third's, which puts both
  // sides of the limit under test.
  std::vector<BYTE> buffer(300);
  for (size_t i = 0; i < frames.size(); ++i) {
    const ZmvChunk* c = reader.NextChunk(buffer.data(), buffer.size());
    ASSERT_NE(c, nullptr) << i;
    const Delivered got{std::string(reinterpret_cast<const char*>(c->Tag), 4),
                        std::string(reinterpret_cast<const char*>(c->Payload), static_cast<size_t>(c->Length))};
    EXPECT_EQ(got, expected[i]) << i;
    // The address tells where the payload went: into this buffer for 300, 0 and 40 bytes, and
    // elsewhere for 301. The empty payload also has to point at the caller's buffer.
    EXPECT_EQ(c->Payload == buffer.data(), frames[i].payload.size() <= buffer.size()) << i;
  }
  EXPECT_EQ(reader.NextChunk(buffer.data(), buffer.size()), nullptr);
}

TEST(ZmvReader, HugeDeclaredLengthAllocatesNothingLarge) {
  TempDir dir;
  zmvgen::MovieSpec spec = Spec({{"VOKF", kA, 0x7fffffff}});
  // The region is made huge as well, so that the chunk is turned down for what the file really
  // holds and not for where the region ends.
  spec.videoLength = 0x7fff0000;
  const std::string path = Write(dir, spec);
  ZmvReader reader;
  ASSERT_TRUE(reader.Open(path.c_str()));
  // Reset directly before the call, so that neither building the movie nor opening it counts
  // towards the maximum.
  g_largestAllocation = 0;
  EXPECT_EQ(reader.NextChunk(), nullptr);
  EXPECT_LT(g_largestAllocation.load(), 64u * 1024);
}

TEST(ZmvReader, ReadsTrailerFieldsAsStored) {
  TempDir dir;
  zmvgen::MovieSpec spec = Spec(zmvgen::Frames(2, 20));
  spec.timeNumerator = -100;
  spec.timeDivisor = 3;
  spec.width = 255;
  spec.height = 1;
  spec.unknown0 = 0xdeadbeef;
  spec.audio = zmvgen::Audio::External;
  ZmvReader reader;
  ASSERT_TRUE(reader.Open(Write(dir, spec).c_str()));
  const ZmvTrailer& t = reader.Trailer();
  EXPECT_EQ(t.AudioOffset, -1);
  EXPECT_EQ(t.AudioLength, -1);
  EXPECT_EQ(t.VideoOffset, 0);
  // Two frames of 20 bytes, each with its 8-byte header, give 2 * 28 = 56.
  EXPECT_EQ(t.VideoLength, 56);
  EXPECT_EQ(t.TimeNumerator, -100);
  EXPECT_EQ(t.TimeDivisor, 3);
  EXPECT_EQ(t.Width, 255);
  EXPECT_EQ(t.Height, 1);
  // The value is stored little-endian, so the lowest byte of 0xdeadbeef comes first.
  EXPECT_EQ(t.Reserved0[0], 0xef);
  EXPECT_EQ(reader.AudioKind(), ZMV_AUDIO_EXTERNAL);
}

// The table fixes the rule: a length above zero means embedded audio whatever the offset, -1 in
// both fields means external audio, and all other pairs mean none. So {-1, 1} counts as embedded
// even though such a region cannot be exported.
TEST(ZmvReader, ClassifiesAudioByTheTrailer) {
  const struct {
    int32_t offset, length;
    ZmvAudioKind kind;
  } cases[] = {
      {0, 0, ZMV_AUDIO_NONE},
      {-1, -1, ZMV_AUDIO_EXTERNAL},
      {0, -1, ZMV_AUDIO_NONE},
      {-1, 0, ZMV_AUDIO_NONE},
      {123, 1, ZMV_AUDIO_EMBEDDED},
      {-1, 1, ZMV_AUDIO_EMBEDDED},
      {-7, INT32_MAX, ZMV_AUDIO_EMBEDDED},
      {-1, INT32_MIN, ZMV_AUDIO_NONE},
      {5, -2, ZMV_AUDIO_NONE},
  };
  TempDir dir;
  for (const auto& c : cases) {
    ZmvTrailer t{};
    t.AudioOffset = c.offset;
    t.AudioLength = c.length;
    EXPECT_EQ(ZmvAudioKindOf(t), c.kind) << c.offset << "/" << c.length;
    // The same pair then goes through a real file, so the reader's own answer is checked as well
    // as the free function's.
    zmvgen::MovieSpec spec;
    spec.audioOffset = c.offset;
    spec.audioLength = c.length;
    ZmvReader reader;
    ASSERT_TRUE(reader.Open(Write(dir, spec).c_str()));
    EXPECT_EQ(reader.AudioKind(), c.kind) << c.offset << "/" << c.length;
  }
}

TEST(ZmvReader, OpenRefusesMissingAndShortFiles) {
  TempDir dir;
  // A movie without chunks or audio is just its 44-byte trailer, the smallest file that opens.
  // Cutting one byte off below gives the largest one that is refused for its size.
  const std::string trailerOnly = zmvgen::Build({}).bytes;
  ASSERT_EQ(trailerOnly.size(), 44u);
  WriteFile(dir / "empty.zmv", "");
  WriteFile(dir / "short.zmv", trailerOnly.substr(1));
  WriteFile(dir / "trailer.zmv", trailerOnly);
  fs::create_directory(dir / "folder.zmv");
  const struct {
    std::string path;
    bool opens;
  } cases[] = {{dir / "missing.zmv", false},
               {dir / "empty.zmv", false},
               {dir / "short.zmv", false},
               {dir / "folder.zmv", false},
               {"", false},
               {dir / "trailer.zmv", true}};
  for (const auto& c : cases) {
    ZmvReader reader;
    EXPECT_EQ(reader.Open(c.path.c_str()), c.opens) << c.path;
    EXPECT_EQ(reader.IsOpen(), c.opens) << c.path;
    // Both calls are allowed on a reader whose Open failed. The trailer-only movie passes the same
    // checks because it has neither chunks nor audio.
    EXPECT_EQ(reader.NextChunk(), nullptr) << c.path;
    EXPECT_FALSE(reader.ExportAudio((dir / "out.zau").c_str())) << c.path;
  }
  ZmvReader reader;
  EXPECT_FALSE(reader.Open(nullptr));
  EXPECT_FALSE(testing_support::Exists(dir / "out.zau"));
}

TEST(ZmvReader, CloseEndsTheWalkAndKeepsTheTrailer) {
  TempDir dir;
  zmvgen::MovieSpec spec = Spec(zmvgen::Frames(3, 10));
  spec.width = 99;
  ZmvReader reader;
  ASSERT_TRUE(reader.Open(Write(dir, spec).c_str()));
  // One of three chunks is taken first, so the null after Close comes from closing and not from
  // reaching the end.
  ASSERT_NE(reader.NextChunk(), nullptr);
  reader.Close();
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_EQ(reader.NextChunk(), nullptr);
  EXPECT_EQ(reader.Trailer().Width, 99);
  reader.Close();  // twice is harmless
}

// With audioFirst false the audio lies directly before the trailer, which the export cases rely on
// when they compute lengths up to the file's end. The movie has five frames, the count later tests
// expect.
zmvgen::MovieSpec EmbeddedSpec(std::string audio, bool audioFirst) {
  zmvgen::MovieSpec spec = Spec(zmvgen::Frames(5, 300));
  spec.audio = zmvgen::Audio::Embedded;
  spec.audioBytes = std::move(audio);
  spec.audioFirst = audioFirst;
  spec.between = "between";
  return spec;
}

TEST(ZmvReader, ExportsTheAudioRegionExactly) {
  TempDir dir;
  const std::string wav = zmvgen::MakeToneWav({8000, 1, 16}, 1000);     // one block
  const std::string large = zmvgen::MakeToneWav({44100, 2, 16}, 1500);  // many blocks, odd tail
  // All four combinations share one folder, so each export after the first also replaces the
  // previous movie.zau.
  for (const std::string* audio : {&wav, &large}) {
    for (bool audioFirst : {false, true}) {
      ZmvReader reader;
      ASSERT_TRUE(reader.Open(Write(dir, EmbeddedSpec(*audio, audioFirst)).c_str()));
      ASSERT_TRUE(reader.ExportAudio((dir / "movie.zau").c_str()));
      EXPECT_EQ(ReadFile(dir / "movie.zau"), *audio);
      EXPECT_EQ(OtherFiles(dir, {"movie.zmv", "movie.zau"}), std::vector<std::string>{});
    }
  }
}

TEST(ZmvReader, ExportBetweenChunksLeavesTheSequenceUnchanged) {
  TempDir dir;
  for (bool audioFirst : {false, true}) {
    const std::string path = Write(dir, EmbeddedSpec(zmvgen::MakeToneWav({8000, 1, 8}, 300), audioFirst));
    ZmvReader plain;
    ASSERT_TRUE(plain.Open(path.c_str()));
    const auto expected = ReadAll(plain);
    ASSERT_EQ(expected.size(), 5u);

    ZmvReader reader;
    ASSERT_TRUE(reader.Open(path.c_str()));
    std::vector<Delivered> got;
    // Two chunks are read before the export and the other three after it. The export reads another
    // part of the same movie, so a lost read position would show up as a wrong third chunk.
    for (int i = 0; i < 2; ++i) {
      const ZmvChunk* c = reader.NextChunk();
      ASSERT_NE(c, nullptr);
      got.push_back({std::string(reinterpret_cast<const char*>(c->Tag), 4),
                     std::string(reinterpret_cast<const char*>(c->Payload), static_cast<size_t>(c->Length))});
    }
    ASSERT_TRUE(reader.ExportAudio((dir / "movie.zau").c_str()));
    for (const Delivered& d : ReadAll(reader)) got.push_back(d);
    EXPECT_EQ(got, expected);
  }
}

TEST(ZmvReader, ExportReplacesAnExistingFile) {
  TempDir dir;
  // If the old file were overwritten in place without being cut, its tail would follow the ten new
  // bytes. The new content is no valid WAV, which shows that the region is copied without being
  // parsed.
  WriteFile(dir / "movie.zau", std::string(100000, 'z'));  // longer than the region
  ZmvReader reader;
  ASSERT_TRUE(reader.Open(Write(dir, EmbeddedSpec("RIFF-short", false)).c_str()));
  ASSERT_TRUE(reader.ExportAudio((dir / "movie.zau").c_str()));
  EXPECT_EQ(ReadFile(dir / "movie.zau"), "RIFF-short");
}

// Every way an export can fail leaves an existing ZAU as it was and no temporary file.
TEST(ZmvReader, FailedExportLeavesExistingFileUntouched) {
  TempDir dir;
  const std::string old = "the old companion file";
  struct Case {
    const char* name;
    zmvgen::MovieSpec spec;
    std::string destination;
  };
  // The offset at which the builder really places the audio. From there to the file's end are 10
  // audio bytes and the 44-byte trailer, so a length of 54 is the longest that fits and 55 is one
  // too many.
  const int32_t natural = zmvgen::Build(EmbeddedSpec("0123456789", false)).trailer.audioOffset;
  auto withAudio = [](int32_t offset, int32_t length) {
    zmvgen::MovieSpec s = EmbeddedSpec("0123456789", false);
    s.audioOffset = offset;
    s.audioLength = length;
    return s;
  };
  zmvgen::MovieSpec none = Spec(zmvgen::Frames(1, 10));
  zmvgen::MovieSpec external = none;
  external.audio = zmvgen::Audio::External;
  fs::create_directory(dir / "folder.zau");
  const std::vector<Case> cases = {
      {"no audio", none, dir / "movie.zau"},
      {"external audio", external, dir / "movie.zau"},
      {"region runs past the end of the file", withAudio(natural, 10 + 44 + 1), dir / "movie.zau"},
      {"region starts past the end of the file", withAudio(1 << 30, 10), dir / "movie.zau"},
      {"negative offset", withAudio(-1, 10), dir / "movie.zau"},
      {"destination folder missing", EmbeddedSpec("0123456789", false), dir / "nowhere/movie.zau"},
      {"destination is a folder", EmbeddedSpec("0123456789", false), dir / "folder.zau"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written again for each case, so damage done by one cannot hide or cause a failure in the
    // next.
    WriteFile(dir / "movie.zau", old);
    ZmvReader reader;
    ASSERT_TRUE(reader.Open(Write(dir, c.spec).c_str())) << c.name;
    EXPECT_FALSE(reader.ExportAudio(c.destination.c_str())) << c.name;
    EXPECT_EQ(ReadFile(dir / "movie.zau"), old) << c.name;
    EXPECT_TRUE(fs::is_directory(dir / "folder.zau")) << c.name;
    EXPECT_EQ(OtherFiles(dir, {"movie.zmv", "movie.zau", "folder.zau"}), std::vector<std::string>{}) << c.name;
  }
  // A region that ends exactly with the file (taking the trailer along) is whole.
  ZmvReader reader;
  // The other side of the limit: 54 bytes from the natural offset reach exactly the last byte, and
  // the exported file is the audio followed by the trailer.
  const zmvgen::BuiltMovie last = zmvgen::Build(withAudio(natural, 10 + 44));
  WriteFile(dir / "movie.zmv", last.bytes);
  ASSERT_TRUE(reader.Open((dir / "movie.zmv").c_str()));
  EXPECT_TRUE(reader.ExportAudio((dir / "movie.zau").c_str()));
  EXPECT_EQ(ReadFile(dir / "movie.zau"), last.bytes.substr(natural));
}

// A movie named like its own companion (party.zau gives party.zau): its audio is never
// written over it, whatever name leads to the same file.
TEST(ZmvReader, ExportNeverReplacesTheMovieItReads) {
  TempDir dir;
  const std::string bytes = zmvgen::Build(EmbeddedSpec("0123456789", false)).bytes;
  WriteFile(dir / "party.zau", bytes);
  // A hard link is a second name for the same file, so comparing paths would miss it; the refusal
  // has to depend on the file's identity.
  fs::create_hard_link(dir / "party.zau", dir / "linked.zau");
  for (const char* name : {"party.zau", "linked.zau"}) {
    SCOPED_TRACE(name);
    ZmvReader reader;
    ASSERT_TRUE(reader.Open((dir / "party.zau").c_str()));
    EXPECT_FALSE(reader.ExportAudio((dir / name).c_str()));
    // Comparing inside EXPECT_TRUE keeps gtest from printing the movie's raw bytes on failure.
    EXPECT_TRUE(ReadFile(dir / "party.zau") == bytes) << "the movie was replaced by its audio";
    EXPECT_EQ(OtherFiles(dir, {"party.zau", "linked.zau"}), std::vector<std::string>{});
  }
}

// A disk that fills up during the copy: the file-size limit makes the write fail part-way.
TEST(ZmvReader, ExportFailingMidwayLeavesExistingFileUntouched) {
  TempDir dir;
  // One second of 44100 * 2 channels * 2 bytes is 176400 bytes, well over the 100000-byte limit
  // set below, so the copy cannot finish.
  const std::string audio = zmvgen::MakeToneWav({44100, 2, 16}, 1000);  // 176 KiB
  const std::string path = Write(dir, EmbeddedSpec(audio, false));
  const std::string old = "the old companion file";
  WriteFile(dir / "movie.zau", old);
  ZmvReader reader;
  ASSERT_TRUE(reader.Open(path.c_str()));

  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Only the soft limit is lowered. The hard limit keeps its value, so the process may raise the
  // soft one again afterwards.
  small.rlim_cur = 100000;
  // By default SIGXFSZ ends the process when a write crosses the limit. Ignored, it lets the write
  // return an error that the reader can handle.
  void (*savedHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked only after limit and handler are restored, so that gtest's own
  // output and later tests do not run under them.
  const bool exported = reader.ExportAudio((dir / "movie.zau").c_str());
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, savedHandler);

  EXPECT_FALSE(exported);
  EXPECT_EQ(ReadFile(dir / "movie.zau"), old);
  EXPECT_EQ(OtherFiles(dir, {"movie.zmv", "movie.zau"}), std::vector<std::string>{});
}

}  // namespace

namespace {

// The reader opens and exports through the platform's file functions, so DOS paths with a
// mapped drive and a name in another case work as on Windows.
TEST(ZmvReader, OpensAndExportsThroughDosPaths) {
  testing_support::TempPrefix prefix;
  TempDir dir;
  // Drive D: now stands for the temporary folder, so D:\clips\PARTY.ZMV has to find
  // Clips/Party.zmv on a file system that may tell case apart.
  prefix.AddDrive('d', dir.path());
  const std::string audio = zmvgen::MakeToneWav({8000, 1, 8}, 100);
  WriteFile(dir / "Clips/Party.zmv", zmvgen::Build(EmbeddedSpec(audio, true)).bytes);
  ZmvReader reader;
  ASSERT_TRUE(reader.Open("D:\\clips\\PARTY.ZMV"));
  EXPECT_EQ(ReadAll(reader).size(), 5u);
  ASSERT_TRUE(reader.ExportAudio("D:\\Clips\\Party.zau"));
  // Reading the export back by its host path shows that it landed in the existing Clips folder
  // under the name that was asked for.
  EXPECT_EQ(ReadFile(dir / "Clips/Party.zau"), audio);
}

}  // namespace
