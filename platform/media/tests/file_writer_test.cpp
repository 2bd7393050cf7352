// The file writer: the temporary file made when its name is set and put in place only after
// a run that ended well, positioned writes from sample times, the flush and EC_COMPLETE at
// end of stream, EC_ERRORABORT when the disk refuses, devices written in place and fifos,
// sockets and folders refused.
#include "file_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "run_end_support.h"
#include "test_graph.h"
#include "test_source.h"
#include "testsupport.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TempPrefix;
using testing_support::WriteFile;

// Each byte becomes one wide character with no decoding, so the paths given here have to be ASCII.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Holds one writer filter in a graph of its own, and stands in for the streaming thread: a test
// names the file through `sink`, connects, runs the filter, pushes samples by hand and ends with
// Finish. The filter is released in the destructor body, before the members go, so the test folder
// still exists while the filter cleans up after itself.
struct Writer {
  Writer() {
    HRESULT hr = S_OK;
    CUnknown* object = CFileWriter::CreateInstance(nullptr, &hr);
    // A base class object starts with a reference count of zero. This query takes the first
    // reference, which `filter` then owns, so `object` itself is not released.
    object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    filter->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink));
  }
  // Streaming stops before the pins come apart, and both ends are disconnected because each pin
  // keeps its own record of its peer. `source` stays null in tests that never connect.
  ~Writer() {
    filter->Stop();
    if (source) {
      graph->Disconnect(source->OutputPin());
      graph->Disconnect(Input());
      source->Release();
    }
    sink->Release();
    filter->Release();
    graph->Release();
  }
  IPin* Input() {
    IPin* pin = nullptr;
    filter->FindPin(L"in", &pin);
    // The reference FindPin added is dropped at once, so callers get a borrowed pointer: they must
    // not release it, and it is good only while the filter lives.
    pin->Release();
    return pin;
  }
  // Connects an upstream pin of the given type (it is never run: the test pushes samples).
  HRESULT Connect(const GUID& major) {
    TestSourceScript s;
    s.type = CMediaType(&major);
    // Overwrites `source` without releasing an earlier one, so call this once for each Writer. A
    // test that runs several times keeps the first connection.
    source = CTestSource::Create(s);
    // The filter joins the graph before the connection is made, and the events it posts are later
    // read back from that graph by Count.
    graph->AddFilter(filter, L"Writer");
    graph->AddFilter(source, L"Upstream");
    return graph->ConnectDirect(source->OutputPin(), Input(), nullptr);
  }
  // One sample at `offset` (its start time), from an allocator of the test's own.
  HRESULT Push(const std::string& bytes, REFERENCE_TIME offset, bool timed = true) {
    // Made on the first push and kept for later ones, so a Writer that never pushes has no
    // allocator to release.
    if (!allocator) {
      HRESULT hr = S_OK;
      auto* a = new CMemAllocator(NAME("Test allocator"), nullptr, &hr);
      a->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&allocator));
      // One buffer of 4096 bytes: a push may carry at most that much, as the copy below does not
      // check. With a single buffer, GetBuffer waits until the sample of the push before has been
      // released.
      ALLOCATOR_PROPERTIES want{1, 4096, 1, 0}, got{};
      allocator->SetProperties(&want, &got);
      allocator->Commit();
    }
    IMediaSample* s = nullptr;
    allocator->GetBuffer(&s, nullptr, nullptr, 0);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    std::memcpy(p, bytes.data(), bytes.size());
    s->SetActualDataLength(LONG(bytes.size()));
    // Sample times are byte positions here, not clock times: four bytes at offset 20 are stamped
    // 20 to 24.
    REFERENCE_TIME end = offset + REFERENCE_TIME(bytes.size());
    // With `timed` false the offset is not passed on at all, and the writer has to choose the
    // position itself.
    if (timed) s->SetTime(&offset, &end);
    IMemInputPin* input = nullptr;
    Input()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    HRESULT hr = input->Receive(s);
    input->Release();
    s->Release();
    return hr;
  }
  // Counts over the whole life of the graph, not for one run: a second failing run brings the
  // count to 2.
  int Count(LONG code) {
    int n = 0;
    for (auto& e : graph->Events()) n += e.code == code;
    return n;
  }
  // Stops the run and hands the writer the graph's word on it.
  void Finish(HRESULT outcome) {
    // The order matters: the outcome is given to a filter that has already stopped. Stopping
    // alone, as the destructor does, does not put the file in place.
    filter->Stop();
    EndRun(filter, outcome);
  }
  // The writer's temporary files in `folder` (the test's folder when empty).
  std::vector<std::string> Temporaries(const std::string& folder = "") const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder.empty() ? dir.path() : folder)) {
      const std::string name = e.path().filename().string();
      // The length is tested before substr because `size() - 4` would wrap round for a
      // three-character name and substr would throw.
      if (name.rfind(".~", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp") names.push_back(name);
    }
    return names;
  }

  // Members are built in this order before the constructor body runs, so the prefix and the folder
  // exist before the filter does. They are destroyed in reverse, the allocator first.
  TempPrefix prefix;
  TempDir dir;
  CTestGraph* graph = CTestGraph::Create();
  IBaseFilter* filter = nullptr;
  IFileSinkFilter* sink = nullptr;
  CTestSource* source = nullptr;
  // Releases the allocator from a member's destructor, which runs after the body of ~Writer and so
  // after the writer has been stopped and released.
  struct AllocatorRef {
    IMemAllocator* p = nullptr;
    ~AllocatorRef() {
      if (p) {
        p->Decommit();
        p->Release();
      }
    }
  } allocatorRef;
  // Another name for `allocatorRef.p`, so the pointer Push stores here is the one AllocatorRef
  // releases.
  IMemAllocator*& allocator = allocatorRef.p;
};

TEST(FileWriter, SetFileNameMakesATemporaryFileBesideAndTheDestinationWaitsForTheRunsEnd) {
  Writer w;
  std::string fresh = w.dir / "fresh.avi";
  ASSERT_EQ(w.sink->SetFileName(Wide(fresh).c_str(), nullptr), S_OK);
  EXPECT_FALSE(testing_support::Exists(fresh));
  ASSERT_EQ(w.Temporaries().size(), 1u);
  EXPECT_LE(w.Temporaries()[0].size(), 16u);  // short whatever the destination's name

  // An older, larger file of that name stays as it was while the run writes.
  std::string path = w.dir / "movie.avi";
  // Far longer than the four bytes pushed below, so truncating the file early or writing into it
  // in place would show in the comparisons.
  WriteFile(path, std::string(100000, 'x'));
  ASSERT_EQ(w.sink->SetFileName(Wide(path).c_str(), nullptr), S_OK);
  EXPECT_EQ(w.Temporaries().size(), 1u);  // the first one is gone with its name
  ASSERT_EQ(w.Connect(MEDIATYPE_Stream), S_OK);
  ASSERT_EQ(w.filter->Run(0), S_OK);
  ASSERT_EQ(w.Push("RIFF", 0), S_OK);
  EXPECT_EQ(ReadFile(path), std::string(100000, 'x'));
  // The end of the stream has every byte written (and synced) into the temporary file.
  ASSERT_EQ(w.Input()->EndOfStream(), S_OK);
  EXPECT_EQ(ReadFile(path), std::string(100000, 'x'));
  // The bytes are complete in the temporary file while the destination still holds the old ones.
  // Only Finish(S_OK) makes the exchange.
  EXPECT_EQ(ReadFile(w.dir / w.Temporaries()[0]), "RIFF");
  w.Finish(S_OK);
  EXPECT_EQ(ReadFile(path), "RIFF");
  EXPECT_TRUE(w.Temporaries().empty());

  LPOLESTR name = nullptr;
  AM_MEDIA_TYPE mt;
  // Filled with a non-zero pattern so that the null type and null format pointer checked below
  // must have been written by GetCurFile.
  std::memset(&mt, 0xAB, sizeof mt);
  ASSERT_EQ(w.sink->GetCurFile(&name, &mt), S_OK);
  EXPECT_EQ(std::wstring(name), Wide(path));
  EXPECT_EQ(mt.majortype, GUID_NULL);
  EXPECT_EQ(mt.pbFormat, nullptr);
  CoTaskMemFree(name);
}

TEST(FileWriter, OnlyARunThatEndedWellReplacesTheDestination) {
  // Two conditions have to hold together: the stream reached its end and the graph reports
  // success. The first row alone meets both; the others break one or both.
  struct Case {
    const char* what;
    bool endOfStream;
    HRESULT outcome;
    bool replaced;
  } cases[] = {
      {"completed", true, S_OK, true},
      {"an error elsewhere in the graph", true, E_FAIL, false},
      {"a user abort", true, E_ABORT, false},
      {"stopped before its end", false, S_OK, false},
      {"stopped before its end and aborted", false, E_ABORT, false},
  };
  for (const Case& c : cases) {
    // With an older file the proof of a failed run is its unchanged text; without one it is that
    // no file appears at all.
    for (bool existed : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (existed ? ", over an older file" : ", a new file"));
      Writer w;
      const std::string path = w.dir / "movie.avi";
      if (existed) WriteFile(path, "the previous good AVI");
      ASSERT_EQ(w.sink->SetFileName(Wide(path).c_str(), nullptr), S_OK);
      ASSERT_EQ(w.Connect(MEDIATYPE_Stream), S_OK);
      ASSERT_EQ(w.filter->Run(0), S_OK);
      ASSERT_EQ(w.Push("new", 0), S_OK);
      if (c.endOfStream) {
        ASSERT_EQ(w.Input()->EndOfStream(), S_OK);
      }
      w.Finish(c.outcome);
      if (c.replaced)
        EXPECT_EQ(ReadFile(path), "new");
      else if (existed)
        EXPECT_EQ(ReadFile(path), "the previous good AVI");
      else
        EXPECT_FALSE(testing_support::Exists(path));
      EXPECT_TRUE(w.Temporaries().empty());
    }
  }
}

TEST(FileWriter, AReplacedFileKeepsItsPermissionsAndASymlinkKeepsPointingAtTheResult) {
  Writer w;
  const std::string target = w.dir / "real.avi";
  WriteFile(target, "old");
  // The mode is set explicitly so that it differs from what a newly created file would usually
  // get, such as 0644. A replacement that did not copy the mode would be noticed.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  // The link's target is relative, so it has to be resolved from the link's own folder and not
  // from the working directory.
  ASSERT_EQ(::symlink("real.avi", (w.dir / "link.avi").c_str()), 0);
  ASSERT_EQ(w.sink->SetFileName(Wide(w.dir / "link.avi").c_str(), nullptr), S_OK);
  ASSERT_EQ(w.Connect(MEDIATYPE_Stream), S_OK);
  ASSERT_EQ(w.filter->Run(0), S_OK);
  ASSERT_EQ(w.Push("new", 0), S_OK);
  ASSERT_EQ(w.Input()->EndOfStream(), S_OK);
  w.Finish(S_OK);
  EXPECT_TRUE(std::filesystem::is_symlink(w.dir / "link.avi"));
  EXPECT_EQ(ReadFile(w.dir / "link.avi"), "new");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits that stat also reports in st_mode and leaves the permission
  // bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(FileWriter, ADestinationThatBecameAFifoIsNeverRenamedOver) {
  Writer w;
  const std::string path = w.dir / "movie.avi";
  ASSERT_EQ(w.sink->SetFileName(Wide(path).c_str(), nullptr), S_OK);
  ASSERT_EQ(w.Connect(MEDIATYPE_Stream), S_OK);
  ASSERT_EQ(w.filter->Run(0), S_OK);
  ASSERT_EQ(w.Push("new", 0), S_OK);
  ASSERT_EQ(w.Input()->EndOfStream(), S_OK);
  // The fifo appears after the name was accepted and the stream has ended, so a check made in
  // SetFileName cannot catch it. The writer has to look again when it puts the file in place, and
  // reports the refusal as EC_ERRORABORT although the run was declared good.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  w.Finish(S_OK);
  EXPECT_TRUE(std::filesystem::is_fifo(path));
  EXPECT_TRUE(w.Temporaries().empty());
  EXPECT_EQ(w.Count(EC_ERRORABORT), 1);
}

TEST(FileWriter, AWriterGoneMidRunLeavesNoTemporaryFile) {
  // A folder that outlives the Writer. Its own `dir` is removed along with it, which would hide a
  // temporary file left behind.
  TempDir keep;
  {
    Writer w;
    ASSERT_EQ(w.sink->SetFileName(Wide(keep / "movie.avi").c_str(), nullptr), S_OK);
    ASSERT_EQ(w.Connect(MEDIATYPE_Stream), S_OK);
    ASSERT_EQ(w.filter->Run(0), S_OK);
    ASSERT_EQ(w.Push("half", 0), S_OK);
    EXPECT_EQ(w.Temporaries(keep.path()).size(), 1u);
  }
  EXPECT_TRUE(std::filesystem::is_empty(keep.path()));
}

TEST(FileWriter, DevicesAreWrittenInPlaceAndFifosSocketsAndFoldersRefusedAtOnce) {
  Writer w;
  const std::string fifo = w.dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/null", (w.dir / "null-link").c_str()), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = w.dir / "sock";
  std::strcpy(addr.sun_path, sockPath.c_str());
  // Binding creates the socket's entry in the file system, which is what SetFileName is then
  // pointed at.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  // Each call returns: a fifo with no writer would block an open for ever.
  for (const std::string& refused : {fifo, sockPath, w.dir.path()}) {
    EXPECT_EQ(w.sink->SetFileName(Wide(refused).c_str(), nullptr), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) << refused;
  }
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_TRUE(std::filesystem::is_socket(sockPath));

  for (const std::string& device : {std::string("/dev/null"), w.dir / "null-link"}) {
    SCOPED_TRACE(device);
    ASSERT_EQ(w.sink->SetFileName(Wide(device).c_str(), nullptr), S_OK);
    // A device has no temporary file beside it, since renaming a regular file over it would
    // replace the device.
    EXPECT_TRUE(w.Temporaries().empty());
    // The second round reuses the connection of the first, because Connect is meant to run once
    // for each Writer.
    if (!w.source) {
      ASSERT_EQ(w.Connect(MEDIATYPE_Stream), S_OK);
    }
    ASSERT_EQ(w.filter->Run(0), S_OK);
    EXPECT_EQ(w.Push("RIFF", 0), S_OK);
    EXPECT_EQ(w.Input()->EndOfStream(), S_OK);
    w.Finish(S_OK);
    // This check follows symlinks, so it holds for both names. The next one looks at the link
    // itself and shows it was not replaced by a file.
    EXPECT_TRUE(std::filesystem::is_character_file(device));
    EXPECT_TRUE(std::filesystem::is_symlink(w.dir / "null-link"));
  }
  ::close(sock);
}

TEST(FileWriter, RefusesAPathThatCannotBeCreatedAndKeepsTheFileBefore) {
  Writer w;
  std::string good = w.dir / "good.avi";
  CMediaType avi(&MEDIATYPE_Stream);
  avi.SetSubtype(&MEDIASUBTYPE_Avi);
  // Gives a type along with the name, so the loop below can tell that a refused call leaves both
  // the old name and the old type in place.
  ASSERT_EQ(w.sink->SetFileName(Wide(good).c_str(), &avi), S_OK);
  std::filesystem::create_directories(w.dir / "adir");
  struct Case {
    std::string path;
    HRESULT hr;
  };
  const Case cases[] = {
      {w.dir / "missing/x.avi", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
      {w.dir / "adir", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},  // a folder
      {"Q:\\nodrive\\x.avi", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(w.sink->SetFileName(Wide(c.path).c_str(), nullptr), c.hr) << c.path;
    LPOLESTR name = nullptr;
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(w.sink->GetCurFile(&name, &mt), S_OK);
    EXPECT_EQ(std::wstring(name), Wide(good));
    EXPECT_EQ(mt.majortype, MEDIATYPE_Stream);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_Avi);
    CoTaskMemFree(name);
    FreeMediaType(mt);
  }
  EXPECT_EQ(w.sink->SetFileName(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(w.sink->GetCurFile(nullptr, nullptr), E_POINTER);
}

TEST(FileWriter, NoFileMeansNoNameAndNoRun) {
  Writer w;
  // Starts as a non-null value that is never dereferenced, so finding null afterwards proves that
  // the failing call cleared it.
  LPOLESTR name = reinterpret_cast<LPOLESTR>(1);
  EXPECT_EQ(w.sink->GetCurFile(&name, nullptr), E_FAIL);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(w.filter->Pause(), VFW_E_WRONG_STATE);
}

TEST(FileWriter, DosPathsGoThroughTheDriveMapping) {
  Writer w;
  // With D: mapped to `drive_d`, the path D:\out\party.avi stands for `drive_d/out/party.avi`, and
  // the temporary file is expected in that same `out` folder.
  w.prefix.AddDrive('d', w.dir / "drive_d");
  std::filesystem::create_directories(w.dir / "drive_d/out");
  ASSERT_EQ(w.sink->SetFileName(L"D:\\out\\party.avi", nullptr), S_OK);
  EXPECT_EQ(w.Temporaries(w.dir / "drive_d/out").size(), 1u);
  ASSERT_EQ(w.Connect(MEDIATYPE_Stream), S_OK);
  ASSERT_EQ(w.filter->Run(0), S_OK);
  // No sample was pushed: a stream that ends empty still counts as a good run and produces its
  // file.
  ASSERT_EQ(w.Input()->EndOfStream(), S_OK);
  w.Finish(S_OK);
  EXPECT_TRUE(testing_support::Exists(w.dir / "drive_d/out/party.avi"));
}

TEST(FileWriter, WritesEachSampleWhereItsTimeSaysThenFlushesAndCompletes) {
  Writer w;
  std::string path = w.dir / "out.bin";
  ASSERT_EQ(w.sink->SetFileName(Wide(path).c_str(), nullptr), S_OK);
  ASSERT_EQ(w.Connect(MEDIATYPE_Stream), S_OK);
  ASSERT_EQ(w.filter->Run(0), S_OK);
  EXPECT_EQ(w.Push("HEADER..", 0), S_OK);
  EXPECT_EQ(w.Push("data", 20), S_OK);        // past the end: the gap reads as zeros
  EXPECT_EQ(w.Push("more", 8, false), S_OK);  // untimed: after the last sample
  EXPECT_EQ(w.Push("HEAD", 0), S_OK);         // a patch of what came first
  EXPECT_EQ(w.Input()->EndOfStream(), S_OK);
  w.Finish(S_OK);
  // Bytes 0 to 7 hold the header, 8 to 19 the gap, 20 to 23 "data" and 24 to 27 "more", 28 in all.
  // The 8 passed with "more" plays no part, as that push is untimed. The late patch at 0 neither
  // shortens the file nor moves what follows.
  EXPECT_EQ(ReadFile(path), std::string("HEADER..") + std::string(12, '\0') + "datamore");
  ASSERT_EQ(w.Count(EC_COMPLETE), 1);
  for (auto& e : w.graph->Events())
    if (e.code == EC_COMPLETE) {
      EXPECT_EQ(e.param1, S_OK);
      EXPECT_EQ(e.param2, reinterpret_cast<LONG_PTR>(w.filter));
    }
  EXPECT_EQ(w.Count(EC_ERRORABORT), 0);
}

TEST(FileWriter, ANewRunLeavesNothingOfTheLastOne) {
  Writer w;
  std::string path = w.dir / "out.bin";
  ASSERT_EQ(w.sink->SetFileName(Wide(path).c_str(), nullptr), S_OK);
  ASSERT_EQ(w.Connect(MEDIATYPE_Stream), S_OK);
  ASSERT_EQ(w.filter->Run(0), S_OK);
  ASSERT_EQ(w.Push(std::string(3000, 'a'), 0), S_OK);
  ASSERT_EQ(w.Input()->EndOfStream(), S_OK);
  w.Finish(S_OK);
  EXPECT_EQ(ReadFile(path), std::string(3000, 'a'));
  // Runs again without a new SetFileName: the name stays set, and the five bytes must not be
  // followed by the rest of the 3000 written before.
  ASSERT_EQ(w.filter->Run(0), S_OK);
  ASSERT_EQ(w.Push("short", 0), S_OK);
  ASSERT_EQ(w.Input()->EndOfStream(), S_OK);
  w.Finish(S_OK);
  EXPECT_EQ(ReadFile(path), "short");
}

TEST(FileWriter, AFilePastTheWritebackStepIsWrittenWholeAndEachRunEndsItsThreads) {
  // More than the 8 MiB after which the writeback to the disk is started: the thread that
  // starts it is made, and every run, ended well or stopped midway, ends it.
  Writer w;
  std::string path = w.dir / "out.bin";
  ASSERT_EQ(w.sink->SetFileName(Wide(path).c_str(), nullptr), S_OK);
  ASSERT_EQ(w.Connect(MEDIATYPE_Stream), S_OK);
  constexpr int kBlocks = 2600;  // of 4096 bytes: 10.6 MB
  // Neighbouring blocks differ in their letter, so a block that is lost or swapped with the next
  // one shows. The second run uses capitals, so its data cannot pass for that of the first.
  auto block = [](int i, char base) { return std::string(4096, char(base + i % 26)); };
  std::string want;
  ASSERT_EQ(w.filter->Run(0), S_OK);
  for (int i = 0; i < kBlocks; ++i) {
    want += block(i, 'a');
    ASSERT_EQ(w.Push(block(i, 'a'), REFERENCE_TIME(i) * 4096), S_OK) << i;
  }
  ASSERT_EQ(w.Input()->EndOfStream(), S_OK);
  w.Finish(S_OK);
  EXPECT_EQ(ReadFile(path), want);
  ASSERT_EQ(w.filter->Run(0), S_OK);
  for (int i = 0; i < kBlocks; ++i) ASSERT_EQ(w.Push(block(i, 'A'), REFERENCE_TIME(i) * 4096), S_OK) << i;
  w.Finish(E_ABORT);  // stopped before its end: the first run's file stays
  EXPECT_EQ(ReadFile(path), want);
  EXPECT_EQ(w.Temporaries(), std::vector<std::string>{});
}

TEST(FileWriter, OnlyStreamsConnect) {
  Writer w;
  ASSERT_EQ(w.sink->SetFileName(Wide(w.dir / "x").c_str(), nullptr), S_OK);
  EXPECT_TRUE(FAILED(w.Connect(MEDIATYPE_Video)));
}

TEST(FileWriter, AFullDiskPostsErrorAbortOnceAndNoCompletion) {
  Writer w;
  ASSERT_EQ(w.sink->SetFileName(L"/dev/full", nullptr), S_OK);
  ASSERT_EQ(w.Connect(MEDIATYPE_Stream), S_OK);
  ASSERT_EQ(w.filter->Run(0), S_OK);
  const HRESULT diskFull = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
  // A device is written within Receive, so the very first push already returns the error. With a
  // regular file it may come later, as the test below allows for.
  EXPECT_EQ(w.Push("RIFF", 0), diskFull);
  EXPECT_EQ(w.Push("more", 4), diskFull);  // refused without another write
  // The end of the stream returns the stored failure instead of completing, which is why no
  // EC_COMPLETE is counted.
  EXPECT_EQ(w.Input()->EndOfStream(), diskFull);
  EXPECT_EQ(w.Count(EC_ERRORABORT), 1);
  EXPECT_EQ(w.Count(EC_COMPLETE), 0);
  for (auto& e : w.graph->Events())
    if (e.code == EC_ERRORABORT) {
      EXPECT_EQ(HRESULT(e.param1), diskFull);
    }
  // A new run starts clean (and fails again, honestly).
  w.filter->Stop();
  ASSERT_EQ(w.filter->Run(0), S_OK);
  EXPECT_EQ(w.Push("RIFF", 0), diskFull);
  EXPECT_EQ(w.Count(EC_ERRORABORT), 2);
}

// A file is written on the writer's own thread: a write the host refuses (here a file size
// limit, EFBIG) fails a later Receive or the end of the stream, is posted once, and the run
// never completes, so the destination stays as it was.
TEST(FileWriter, AFailedWriteToAFileFailsTheStreamOnceAndKeepsTheDestination) {
  Writer w;
  const std::string path = w.dir / "movie.avi";
  WriteFile(path, "the previous good AVI");
  ASSERT_EQ(w.sink->SetFileName(Wide(path).c_str(), nullptr), S_OK);
  ASSERT_EQ(w.Connect(MEDIATYPE_Stream), S_OK);
  ASSERT_EQ(w.filter->Run(0), S_OK);
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  // Crossing the limit raises SIGXFSZ, whose default action ends the process. With the signal
  // ignored, the write returns EFBIG instead.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. The hard limit stays, so the old value can be restored later
  // without privileges.
  struct rlimit small = {4096, old.rlim_max};
  setrlimit(RLIMIT_FSIZE, &small);
  const HRESULT tooLarge = HRESULT_FROM_WIN32(223);  // ERROR_FILE_TOO_LARGE
  HRESULT failed = S_OK;
  // The fifth push would take the file from 4000 to 5000 bytes, past the limit of 4096. Which call
  // reports it depends on the writer's thread, so the loop stops at the first failure and
  // otherwise leaves it to the end of the stream.
  for (int i = 0; i < 8 && SUCCEEDED(failed); ++i) failed = w.Push(std::string(1000, 'a'), i * 1000);
  if (SUCCEEDED(failed)) failed = w.Input()->EndOfStream();
  EXPECT_EQ(failed, tooLarge);
  EXPECT_EQ(w.Input()->EndOfStream(), tooLarge);
  // The limit and the signal handler belong to the whole process. No ASSERT stands between
  // changing and restoring them, since one that failed would return early and leave them changed
  // for later tests.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(w.Count(EC_ERRORABORT), 1);
  EXPECT_EQ(w.Count(EC_COMPLETE), 0);
  // The graph reports success here, yet the writer's own failed write outweighs it and the
  // destination is kept.
  w.Finish(S_OK);
  EXPECT_EQ(ReadFile(path), "the previous good AVI");
  EXPECT_TRUE(w.Temporaries().empty());
}

TEST(FileWriter, SetFileNameIsRefusedWhileRunning) {
  Writer w;
  ASSERT_EQ(w.sink->SetFileName(Wide(w.dir / "a").c_str(), nullptr), S_OK);
  // Nothing is connected: a file name is enough to run, and the running state alone makes the next
  // SetFileName fail.
  ASSERT_EQ(w.filter->Run(0), S_OK);
  EXPECT_EQ(w.sink->SetFileName(Wide(w.dir / "b").c_str(), nullptr), VFW_E_NOT_STOPPED);
  EXPECT_FALSE(testing_support::Exists(w.dir / "b"));
}

}  // namespace
