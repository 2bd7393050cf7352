// The converter's progress file as the wizard reads it: the last whole line, never a line cut
// short; the file created only where nothing is, and only when the environment names it.
#include "progress_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TempPrefix;
using testing_support::WriteFile;

// The progress file variable set for the life of the object.
class ProgressFileNamed {
 public:
  explicit ProgressFileNamed(const std::string& path) { setenv(kProgressFileVariable, path.c_str(), 1); }
  ~ProgressFileNamed() { unsetenv(kProgressFileVariable); }
};

TEST(ProgressRecord, TheReaderTakesTheLastWholeLine) {
  TempPrefix prefix;
  TempDir dir;
  struct Case {
    std::string bytes;
    bool read;
    ConversionCount count;
  } cases[] = {
      {"", false, {}},
      {"0 3000\n", true, {0, 3000}},
      {"0 3000\n12 3000\n", true, {12, 3000}},
      {"0 3000\n12 3000\n13 30", true, {12, 3000}},  // a line being written is not taken
      {"12 30", false, {}},
      {"x y\n", false, {}},
      {"12 3000 9\n", false, {}},
      {"-1 3000\n", false, {}},
      {std::string(500, '7') + "\n", false, {}},  // a line cut at its front by the tail
      {std::string(300, ' ') + "\n5 9\n", true, {5, 9}},
  };
  for (const Case& c : cases) {
    WriteFile(dir / "progress", c.bytes);
    ConversionCount count{-7, -7};
    EXPECT_EQ(ReadProgressRecord(dir / "progress", &count), c.read) << c.bytes;
    if (c.read) {
      EXPECT_EQ(count, c.count) << c.bytes;
    }
  }
  ConversionCount count;
  EXPECT_FALSE(ReadProgressRecord(dir / "missing", &count));
}

TEST(ProgressRecord, TheWriterAppendsEachNewCountToTheFileItCreated) {
  TempPrefix prefix;
  TempDir dir;
  {
    ProgressFileNamed named(dir / "progress");
    ProgressRecordWriter writer;
    ASSERT_TRUE(writer);
    writer.Append({0, 40});
    writer.Append({0, 40});  // the same count again is not written
    writer.Append({17, 40});
    ConversionCount count;
    ASSERT_TRUE(ReadProgressRecord(dir / "progress", &count));
    EXPECT_EQ(count, (ConversionCount{17, 40}));
    writer.Append({40, 40});
  }
  EXPECT_EQ(ReadFile(dir / "progress"), "0 40\n17 40\n40 40\n");
}

TEST(ProgressRecord, TheWriterNeverOpensWhatIsAlreadyThere) {
  TempPrefix prefix;
  TempDir dir;
  WriteFile(dir / "movie.zmv", "a movie");
  fs::create_symlink(dir / "movie.zmv", dir / "link");
  for (const char* name : {"movie.zmv", "link"}) {
    ProgressFileNamed named(dir / name);
    ProgressRecordWriter writer;
    EXPECT_FALSE(writer) << name;
    writer.Append({1, 2});
  }
  EXPECT_EQ(ReadFile(dir / "movie.zmv"), "a movie");
  ProgressRecordWriter unnamed;  // no variable: nothing at all
  EXPECT_FALSE(unnamed);
}

TEST(ProgressRecord, TheShareIsWrittenOverTotal) {
  EXPECT_EQ((ConversionCount{0, 0}).Share(), 0);
  EXPECT_EQ((ConversionCount{5, 0}).Share(), 0);
  EXPECT_EQ((ConversionCount{1, 4}).Share(), 0.25);
  EXPECT_EQ((ConversionCount{9, 4}).Share(), 1.0);
}

}  // namespace
