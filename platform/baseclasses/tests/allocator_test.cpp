// Allocators: what SetProperties grants, commit and decommit, GetBuffer blocking, samples.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "streams.h"

namespace {

// A CMemAllocator held through IMemAllocator, released at the end of the test.
struct Allocator {
  Allocator() {
    HRESULT hr = S_OK;
    impl = new CMemAllocator(NAME("test"), nullptr, &hr);
    impl->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&alloc));
  }
  ~Allocator() { alloc->Release(); }
  HRESULT Set(LONG buffers, LONG size, LONG align = 1, LONG prefix = 0) {
    ALLOCATOR_PROPERTIES req{buffers, size, align, prefix};
    return alloc->SetProperties(&req, &granted);
  }
  CMemAllocator* impl;
  IMemAllocator* alloc = nullptr;
  ALLOCATOR_PROPERTIES granted{};
};

}  // namespace

TEST(CMemAllocator, GrantsRequestsRoundedToTheAlignment) {
  struct Case {
    ALLOCATOR_PROPERTIES request;
    ALLOCATOR_PROPERTIES granted;
  } cases[] = {
      {{1, 250000, 1, 0}, {1, 250000, 1, 0}},
      {{3, 100, 16, 0}, {3, 112, 16, 0}},
      {{2, 100, 16, 8}, {2, 104, 16, 8}},  // prefix + buffer is a multiple of the alignment
      {{0, 0, 0, 0}, {1, 1, 1, 0}},        // at least one buffer of one byte
  };
  for (const Case& c : cases) {
    Allocator a;
    ALLOCATOR_PROPERTIES req = c.request;
    ASSERT_EQ(a.alloc->SetProperties(&req, &a.granted), S_OK);
    EXPECT_EQ(a.granted.cBuffers, c.granted.cBuffers);
    EXPECT_EQ(a.granted.cbBuffer, c.granted.cbBuffer);
    EXPECT_EQ(a.granted.cbAlign, c.granted.cbAlign);
    EXPECT_EQ(a.granted.cbPrefix, c.granted.cbPrefix);
  }
}

TEST(CMemAllocator, RefusesBadPropertiesAndChangesWhileCommitted) {
  Allocator a;
  EXPECT_EQ(a.Set(1, 100, 3), VFW_E_BADALIGN);
  EXPECT_EQ(a.Set(-1, 100), E_INVALIDARG);
  EXPECT_EQ(a.alloc->SetProperties(nullptr, &a.granted), E_POINTER);
  ASSERT_EQ(a.Set(2, 64), S_OK);
  ASSERT_EQ(a.alloc->Commit(), S_OK);
  EXPECT_EQ(a.alloc->Commit(), S_OK);
  EXPECT_EQ(a.Set(2, 64), VFW_E_ALREADY_COMMITTED);
  IMediaSample* s = nullptr;
  ASSERT_EQ(a.alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
  a.alloc->Decommit();
  EXPECT_EQ(a.Set(2, 64), VFW_E_BUFFERS_OUTSTANDING);
  s->Release();
  EXPECT_EQ(a.Set(2, 64), S_OK);
}

TEST(CBaseAllocator, CommitBeforePropertiesIsRefused) {
  Allocator a;
  EXPECT_EQ(a.alloc->Commit(), VFW_E_SIZENOTSET);
  IMediaSample* s = nullptr;
  EXPECT_EQ(a.alloc->GetBuffer(&s, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(s, nullptr);
}

TEST(CMemAllocator, BuffersAreAlignedPrefixedAndSized) {
  Allocator a;
  ASSERT_EQ(a.Set(3, 100, 64, 16), S_OK);
  ASSERT_EQ(a.alloc->Commit(), S_OK);
  IMediaSample* samples[3] = {};
  for (auto*& s : samples) {
    ASSERT_EQ(a.alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    EXPECT_EQ(s->GetSize(), a.granted.cbBuffer);
    std::memset(p - 16, 0xAB, 16 + static_cast<size_t>(s->GetSize()));  // prefix and buffer are ours
  }
  EXPECT_EQ(a.impl->OutstandingSamples(), 3);
  for (auto* s : samples) s->Release();
  EXPECT_EQ(a.impl->OutstandingSamples(), 0);
}

TEST(CMemAllocator, GetBufferWaitsForAFreeBuffer) {
  Allocator a;
  ASSERT_EQ(a.Set(1, 16), S_OK);
  ASSERT_EQ(a.alloc->Commit(), S_OK);
  IMediaSample* first = nullptr;
  ASSERT_EQ(a.alloc->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
  IMediaSample* none = nullptr;
  EXPECT_EQ(a.alloc->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);

  std::atomic<bool> got{false};
  IMediaSample* second = nullptr;
  std::thread waiter([&] {
    EXPECT_EQ(a.alloc->GetBuffer(&second, nullptr, nullptr, 0), S_OK);
    got = true;
  });
  // The waiter cannot finish while the only buffer is out: it gets exactly the one released.
  EXPECT_FALSE(got.load());
  first->Release();
  waiter.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(second, first);
  second->Release();
}

TEST(CMemAllocator, DecommitWakesAWaitingGetBuffer) {
  Allocator a;
  ASSERT_EQ(a.Set(1, 16), S_OK);
  ASSERT_EQ(a.alloc->Commit(), S_OK);
  IMediaSample* held = nullptr;
  ASSERT_EQ(a.alloc->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
  HRESULT waited = S_OK;
  IMediaSample* none = nullptr;
  std::thread waiter([&] { waited = a.alloc->GetBuffer(&none, nullptr, nullptr, 0); });
  a.alloc->Decommit();
  waiter.join();
  EXPECT_EQ(waited, VFW_E_NOT_COMMITTED);
  EXPECT_EQ(none, nullptr);
  // The held sample still works; the memory goes when it comes back.
  BYTE* p = nullptr;
  held->GetPointer(&p);
  p[0] = 1;
  EXPECT_EQ(a.impl->OutstandingSamples(), 1);
  held->Release();
  EXPECT_EQ(a.impl->OutstandingSamples(), 0);
  ASSERT_EQ(a.alloc->Commit(), S_OK);
  ASSERT_EQ(a.alloc->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
  held->Release();
}

TEST(CMemAllocator, ASampleOutKeepsTheAllocatorAlive) {
  IMediaSample* s = nullptr;
  {
    Allocator a;
    ASSERT_EQ(a.Set(1, 16), S_OK);
    ASSERT_EQ(a.alloc->Commit(), S_OK);
    ASSERT_EQ(a.alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    a.alloc->Decommit();
  }
  // The test's reference is gone; the sample's return frees everything (ASan checks).
  s->Release();
}

TEST(CMediaSample, PropertiesAndTheirResetOnReturn) {
  Allocator a;
  ASSERT_EQ(a.Set(1, 32), S_OK);
  ASSERT_EQ(a.alloc->Commit(), S_OK);
  IMediaSample* s = nullptr;
  ASSERT_EQ(a.alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
  REFERENCE_TIME start = 0, end = 0;
  EXPECT_EQ(s->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);
  REFERENCE_TIME t0 = 10, t1 = 20;
  s->SetTime(&t0, &t1);
  EXPECT_EQ(s->GetTime(&start, &end), S_OK);
  EXPECT_EQ(start, 10);
  EXPECT_EQ(end, 20);
  s->SetTime(&t0, nullptr);
  EXPECT_EQ(s->GetTime(&start, &end), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(end, 11);
  EXPECT_EQ(s->SetActualDataLength(33), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(s->SetActualDataLength(-1), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(s->SetActualDataLength(32), S_OK);
  s->SetSyncPoint(TRUE);
  s->SetDiscontinuity(TRUE);
  s->SetPreroll(TRUE);
  EXPECT_EQ(s->IsSyncPoint(), S_OK);
  EXPECT_EQ(s->IsDiscontinuity(), S_OK);
  EXPECT_EQ(s->IsPreroll(), S_OK);
  AM_MEDIA_TYPE* type = nullptr;
  EXPECT_EQ(s->GetMediaType(&type), S_FALSE);
  CMediaType video(&MEDIATYPE_Video);
  EXPECT_EQ(s->SetMediaType(&video), S_OK);
  ASSERT_EQ(s->GetMediaType(&type), S_OK);
  EXPECT_EQ(type->majortype, MEDIATYPE_Video);
  DeleteMediaType(type);
  s->Release();

  ASSERT_EQ(a.alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(s->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(s->GetActualDataLength(), 0);
  EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(s->IsDiscontinuity(), S_FALSE);
  EXPECT_EQ(s->IsPreroll(), S_FALSE);
  EXPECT_EQ(s->GetMediaType(&type), S_FALSE);
  s->Release();
}
