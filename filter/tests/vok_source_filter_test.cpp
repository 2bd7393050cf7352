// The filter object: made by its creation function, it has exactly one output pin "Output",
// reports CLSID_VokSource, and answers only the platform's filter interfaces: the control
// interface is the pin's.
#include "vok_source_filter.h"

#include <gtest/gtest.h>

#include "testsupport.h"
#include "vok_source.h"

namespace {

// Every test starts with a new filter held through one IBaseFilter reference. SetUp takes that
// reference and TearDown returns it, so tests release only what they acquire themselves.
class VokSourceFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starting from a failure code makes a stray write of S_OK visible in the check below.
    HRESULT hr = E_FAIL;
    CUnknown* unknown = VokSourceFilter::CreateInstance(nullptr, &hr);
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(hr, E_FAIL) << "a successful creation leaves the status as it was";
    // A new CUnknown has a count of zero; this query takes the first reference.
    ASSERT_EQ(unknown->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter_)), S_OK);
  }
  void TearDown() override {
    // gtest still runs TearDown when an ASSERT ends SetUp early, so the pointer may be null here.
    if (filter_) filter_->Release();
  }

  // As a member, the prefix is built before SetUp and destroyed after TearDown, so it outlives the
  // filter.
  testing_support::TempPrefix prefix_;
  IBaseFilter* filter_ = nullptr;
};

TEST_F(VokSourceFilterTest, AnswersOnlyTheFilterInterfaces) {
  const struct {
    const IID* iid;
    HRESULT result;
  } cases[] = {{&IID_IBaseFilter, S_OK},  {&IID_IMediaFilter, S_OK},        {&IID_IPersist, S_OK},
               {&IID_IUnknown, S_OK},     {&IID_IVokSource, E_NOINTERFACE}, {&IID_ISpecifyPropertyPages, E_NOINTERFACE},
               {&IID_IPin, E_NOINTERFACE}};
  for (const auto& c : cases) {
    // The non-null start value shows that a refused query clears the caller's pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(filter_->QueryInterface(*c.iid, &p), c.result);
    if (c.result == S_OK) {
      ASSERT_NE(p, nullptr);
      static_cast<IUnknown*>(p)->Release();
    } else {
      EXPECT_EQ(p, nullptr);
    }
  }
  EXPECT_EQ(filter_->QueryInterface(IID_IBaseFilter, nullptr), E_POINTER);
}

TEST_F(VokSourceFilterTest, ReportsItsClass) {
  CLSID clsid{};
  ASSERT_EQ(filter_->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_VokSource);
}

TEST_F(VokSourceFilterTest, HasOneOutputPinNamedOutput) {
  IEnumPins* pins = nullptr;
  ASSERT_EQ(filter_->EnumPins(&pins), S_OK);
  IPin* got[2] = {};
  ULONG fetched = 0;
  // Asking for two pins when there is one gives S_FALSE with fetched set to 1.
  EXPECT_EQ(pins->Next(2, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  pins->Release();

  PIN_DIRECTION dir = PINDIR_INPUT;
  ASSERT_EQ(got[0]->QueryDirection(&dir), S_OK);
  EXPECT_EQ(dir, PINDIR_OUTPUT);
  PIN_INFO info{};
  ASSERT_EQ(got[0]->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(std::wstring(info.achName), L"Output");
  EXPECT_EQ(info.pFilter, filter_);
  // QueryPinInfo hands out pFilter with its own reference, which the caller must return.
  info.pFilter->Release();

  IPin* found = nullptr;
  ASSERT_EQ(filter_->FindPin(L"Output", &found), S_OK);
  EXPECT_EQ(found, got[0]);
  found->Release();

  // The pin gives the control interface the filter refuses.
  IVokSource* vok = nullptr;
  EXPECT_EQ(got[0]->QueryInterface(IID_IVokSource, reinterpret_cast<void**>(&vok)), S_OK);
  ASSERT_NE(vok, nullptr);
  vok->Release();
  got[0]->Release();
}

TEST_F(VokSourceFilterTest, CreationToleratesANullStatus) {
  CUnknown* unknown = VokSourceFilter::CreateInstance(nullptr, nullptr);
  ASSERT_NE(unknown, nullptr);
  // The count goes from 0 to 1 and back to 0, which destroys the object.
  unknown->NonDelegatingAddRef();
  EXPECT_EQ(unknown->NonDelegatingRelease(), 0u);
}

}  // namespace
