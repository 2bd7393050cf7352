// The file writer: the file made when its name is set, positioned writes from sample times,
// the flush and EC_COMPLETE at end of stream, and EC_ERRORABORT when the disk refuses.
#include "media/file_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "test_graph.h"
#include "test_source.h"
#include "testsupport.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TempPrefix;
using testing_support::WriteFile;

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

struct Writer {
  Writer() {
    HRESULT hr = S_OK;
    CUnknown* object = CFileWriter::CreateInstance(nullptr, &hr);
    object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    filter->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink));
  }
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
    pin->Release();
    return pin;
  }
  // Connects an upstream pin of the given type (it is never run: the test pushes samples).
  HRESULT Connect(const GUID& major) {
    TestSourceScript s;
    s.type = CMediaType(&major);
    source = CTestSource::Create(s);
    graph->AddFilter(filter, L"Writer");
    graph->AddFilter(source, L"Upstream");
    return graph->ConnectDirect(source->OutputPin(), Input(), nullptr);
  }
  // One sample at `offset` (its start time), from an allocator of the test's own.
  HRESULT Push(const std::string& bytes, REFERENCE_TIME offset, bool timed = true) {
    if (!allocator) {
      HRESULT hr = S_OK;
      auto* a = new CMemAllocator(NAME("Test allocator"), nullptr, &hr);
      a->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&allocator));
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
    REFERENCE_TIME end = offset + REFERENCE_TIME(bytes.size());
    if (timed) s->SetTime(&offset, &end);
    IMemInputPin* input = nullptr;
    Input()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    HRESULT hr = input->Receive(s);
    input->Release();
    s->Release();
    return hr;
  }
  int Count(LONG code) {
    int n = 0;
    for (auto& e : graph->Events()) n += e.code == code;
    return n;
  }

  TempPrefix prefix;
  TempDir dir;
  CTestGraph* graph = CTestGraph::Create();
  IBaseFilter* filter = nullptr;
  IFileSinkFilter* sink = nullptr;
  CTestSource* source = nullptr;
  struct AllocatorRef {
    IMemAllocator* p = nullptr;
    ~AllocatorRef() {
      if (p) {
        p->Decommit();
        p->Release();
      }
    }
  } allocatorRef;
  IMemAllocator*& allocator = allocatorRef.p;
};

TEST(FileWriter, SetFileNameCreatesTheFileAtOnceAndKeepsAnOldOneUntilTheRun) {
  Writer w;
  std::string fresh = w.dir / "fresh.avi";
  ASSERT_EQ(w.sink->SetFileName(Wide(fresh).c_str(), nullptr), S_OK);
  EXPECT_TRUE(testing_support::Exists(fresh));
  EXPECT_EQ(std::filesystem::file_size(fresh), 0u);

  // An older, larger file of that name: a graph that never runs (its source failed to load)
  // must not have emptied it. The run truncates it, so no stale tail survives.
  std::string path = w.dir / "movie.avi";
  WriteFile(path, std::string(100000, 'x'));
  ASSERT_EQ(w.sink->SetFileName(Wide(path).c_str(), nullptr), S_OK);
  EXPECT_EQ(ReadFile(path), std::string(100000, 'x'));
  ASSERT_EQ(w.Connect(MEDIATYPE_Stream), S_OK);
  ASSERT_EQ(w.filter->Run(0), S_OK);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  ASSERT_EQ(w.Push("RIFF", 0), S_OK);
  EXPECT_EQ(ReadFile(path), "RIFF");
  w.filter->Stop();

  LPOLESTR name = nullptr;
  AM_MEDIA_TYPE mt;
  std::memset(&mt, 0xAB, sizeof mt);
  ASSERT_EQ(w.sink->GetCurFile(&name, &mt), S_OK);
  EXPECT_EQ(std::wstring(name), Wide(path));
  EXPECT_EQ(mt.majortype, GUID_NULL);
  EXPECT_EQ(mt.pbFormat, nullptr);
  CoTaskMemFree(name);
}

TEST(FileWriter, RefusesAPathThatCannotBeCreatedAndKeepsTheFileBefore) {
  Writer w;
  std::string good = w.dir / "good.avi";
  CMediaType avi(&MEDIATYPE_Stream);
  avi.SetSubtype(&MEDIASUBTYPE_Avi);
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
  LPOLESTR name = reinterpret_cast<LPOLESTR>(1);
  EXPECT_EQ(w.sink->GetCurFile(&name, nullptr), E_FAIL);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(w.filter->Pause(), VFW_E_WRONG_STATE);
}

TEST(FileWriter, DosPathsGoThroughTheDriveMapping) {
  Writer w;
  w.prefix.AddDrive('d', w.dir / "drive_d");
  std::filesystem::create_directories(w.dir / "drive_d/out");
  ASSERT_EQ(w.sink->SetFileName(L"D:\\out\\party.avi", nullptr), S_OK);
  EXPECT_TRUE(testing_support::Exists(w.dir / "drive_d/out/party.avi"));
}

TEST(FileWriter, WritesEachSampleWhereItsTimeSaysThenFlushesAndCompletes) {
  Writer w;
  std::string path = w.dir / "out.bin";
  ASSERT_EQ(w.sink->SetFileName(Wide(path).c_str(), nullptr), S_OK);
  ASSERT_EQ(w.Connect(MEDIATYPE_Stream), S_OK);
  ASSERT_EQ(w.filter->Run(0), S_OK);
  EXPECT_EQ(w.Push("HEADER..", 0), S_OK);
  EXPECT_EQ(w.Push("data", 20), S_OK);      // past the end: the gap reads as zeros
  EXPECT_EQ(w.Push("more", 8, false), S_OK);  // untimed: after the last sample
  EXPECT_EQ(w.Push("HEAD", 0), S_OK);       // a patch of what came first
  EXPECT_EQ(w.Input()->EndOfStream(), S_OK);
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
  w.filter->Stop();
  ASSERT_EQ(w.filter->Run(0), S_OK);
  ASSERT_EQ(w.Push("short", 0), S_OK);
  EXPECT_EQ(ReadFile(path), "short");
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
  EXPECT_EQ(w.Push("RIFF", 0), diskFull);
  EXPECT_EQ(w.Push("more", 4), diskFull);  // refused without another write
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

TEST(FileWriter, SetFileNameIsRefusedWhileRunning) {
  Writer w;
  ASSERT_EQ(w.sink->SetFileName(Wide(w.dir / "a").c_str(), nullptr), S_OK);
  ASSERT_EQ(w.filter->Run(0), S_OK);
  EXPECT_EQ(w.sink->SetFileName(Wide(w.dir / "b").c_str(), nullptr), VFW_E_NOT_STOPPED);
  EXPECT_FALSE(testing_support::Exists(w.dir / "b"));
}

}  // namespace
