// FindPinByDirection against filters built on the base classes: the first pin of the wanted
// direction wins, every other pin taken is released, the enumerator is released, and the scan
// ends at the first status of Next other than S_OK. Pins hand their references to the filter,
// so the filter's count shows every reference the search kept or dropped.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "find_pin.h"
#include "streams.h"

namespace {

// {0C9F3A51-7E2D-4B8A-9C61-2F4E8D1B7A30}: the class of the test filter.
constexpr CLSID kRowClsid = {0x0C9F3A51, 0x7E2D, 0x4B8A, {0x9C, 0x61, 0x2F, 0x4E, 0x8D, 0x1B, 0x7A, 0x30}};

class CPlainPin : public CBasePin {
 public:
  CPlainPin(CBaseFilter* filter, CCritSec* lock, PIN_DIRECTION dir, HRESULT* phr)
      : CBasePin(NAME("plain pin"), filter, lock, phr, dir == PINDIR_INPUT ? L"In" : L"Out", dir) {}
  HRESULT CheckMediaType(const CMediaType*) override { return E_FAIL; }
  STDMETHODIMP BeginFlush() override { return S_OK; }
  STDMETHODIMP EndFlush() override { return S_OK; }
};

// What the scripted enumerator answers, call by call: a status and, for S_OK, the pin it hands
// out (by index into the filter's pins, -1 for none).
struct NextStep {
  HRESULT result;
  int pin;
};

class CPinRow;

// An enumerator that follows a script instead of the filter's pin list; it counts itself alive.
class CScriptedEnum : public CUnknown, public IEnumPins {
 public:
  CScriptedEnum(CPinRow* filter, std::vector<NextStep> script, int* alive);
  ~CScriptedEnum() override;
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IEnumPins) return GetInterface(static_cast<IEnumPins*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG) override { return E_NOTIMPL; }
  STDMETHODIMP Reset() override { return E_NOTIMPL; }
  STDMETHODIMP Clone(IEnumPins**) override { return E_NOTIMPL; }

 private:
  CPinRow* m_filter;
  std::vector<NextStep> m_script;
  size_t m_at = 0;
  int* m_alive;
};

// A filter whose pins have the given directions, in order. With a script, EnumPins hands out
// a scripted enumerator; with `enumResult` set to a failure, EnumPins fails.
class CPinRow : public CBaseFilter {
 public:
  explicit CPinRow(const std::vector<PIN_DIRECTION>& dirs) : CBaseFilter(NAME("pin row"), nullptr, &m_lock, kRowClsid) {
    HRESULT hr = S_OK;
    for (PIN_DIRECTION d : dirs) m_pins.push_back(std::make_unique<CPlainPin>(this, &m_lock, d, &hr));
    NonDelegatingAddRef();
  }
  int GetPinCount() override { return static_cast<int>(m_pins.size()); }
  CBasePin* GetPin(int n) override {
    return n >= 0 && n < GetPinCount() ? m_pins[static_cast<size_t>(n)].get() : nullptr;
  }
  STDMETHODIMP EnumPins(IEnumPins** ppEnum) override {
    if (FAILED(enumResult)) return enumResult;
    if (!script) return CBaseFilter::EnumPins(ppEnum);
    auto* e = new CScriptedEnum(this, *script, &enumsAlive);
    e->NonDelegatingAddRef();
    *ppEnum = e;
    return S_OK;
  }
  // The current reference count, read by adding and dropping one.
  ULONG Refs() {
    AddRef();
    return Release();
  }

  std::unique_ptr<std::vector<NextStep>> script;
  HRESULT enumResult = S_OK;
  int enumsAlive = 0;

 private:
  CCritSec m_lock;
  std::vector<std::unique_ptr<CPlainPin>> m_pins;
};

CScriptedEnum::CScriptedEnum(CPinRow* filter, std::vector<NextStep> script, int* alive)
    : CUnknown(NAME("scripted pin enumerator"), nullptr),
      m_filter(filter),
      m_script(std::move(script)),
      m_alive(alive) {
  ++*m_alive;
}
CScriptedEnum::~CScriptedEnum() { --*m_alive; }

STDMETHODIMP CScriptedEnum::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
  if (cPins != 1 || ppPins == nullptr) return E_INVALIDARG;
  if (pcFetched) *pcFetched = 0;
  *ppPins = nullptr;
  if (m_at >= m_script.size()) return S_FALSE;
  const NextStep step = m_script[m_at++];
  if (step.result == S_OK && step.pin >= 0) {
    CBasePin* pin = m_filter->GetPin(step.pin);
    pin->AddRef();
    *ppPins = pin;
    if (pcFetched) *pcFetched = 1;
  }
  return step.result;
}

// Drops the reference a search handed out and the filter's own.
void Finish(CPinRow* filter, IPin* pin) {
  if (pin) pin->Release();
  filter->Release();
}

TEST(FindPinByDirection, FirstPinOfTheWantedDirectionWins) {
  struct Case {
    std::vector<PIN_DIRECTION> pins;
    PIN_DIRECTION wanted;
    int expected;  // index of the pin found, -1 for none
  } cases[] = {
      {{PINDIR_OUTPUT}, PINDIR_OUTPUT, 0},
      {{PINDIR_INPUT}, PINDIR_OUTPUT, -1},
      {{}, PINDIR_OUTPUT, -1},
      {{PINDIR_INPUT, PINDIR_OUTPUT, PINDIR_OUTPUT}, PINDIR_OUTPUT, 1},
      {{PINDIR_OUTPUT, PINDIR_INPUT, PINDIR_INPUT}, PINDIR_INPUT, 1},
      {{PINDIR_INPUT, PINDIR_INPUT, PINDIR_INPUT, PINDIR_OUTPUT}, PINDIR_OUTPUT, 3},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    auto* filter = new CPinRow(c.pins);
    const ULONG before = filter->Refs();
    IPin* pin = reinterpret_cast<IPin*>(1);
    const HRESULT hr = FindPinByDirection(filter, c.wanted, &pin);
    if (c.expected < 0) {
      EXPECT_EQ(hr, E_FAIL);
      EXPECT_EQ(pin, nullptr);
      EXPECT_EQ(filter->Refs(), before) << "a pin taken and not returned was kept";
    } else {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(pin, static_cast<IPin*>(filter->GetPin(c.expected)));
      EXPECT_EQ(filter->Refs(), before + 1) << "exactly the returned pin's reference remains";
    }
    Finish(filter, hr == S_OK ? pin : nullptr);
  }
}

TEST(FindPinByDirection, AnyStatusOtherThanSOkEndsTheScan) {
  struct Case {
    std::vector<NextStep> script;
    HRESULT expected;
  } cases[] = {
      // The output pin comes after the failure: it is never looked at.
      {{{S_OK, 0}, {E_FAIL, -1}, {S_OK, 1}}, E_FAIL},
      {{{S_OK, 0}, {VFW_E_ENUM_OUT_OF_SYNC, -1}, {S_OK, 1}}, E_FAIL},
      {{{S_FALSE, -1}, {S_OK, 1}}, E_FAIL},
      {{{VFW_S_NO_MORE_ITEMS, -1}, {S_OK, 1}}, E_FAIL},
      // S_OK without a pin is a broken enumerator: the scan ends instead of spinning.
      {{{S_OK, -1}, {S_OK, 1}}, E_FAIL},
      {{{S_OK, 0}, {S_OK, 1}}, S_OK},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    auto* filter = new CPinRow({PINDIR_INPUT, PINDIR_OUTPUT});
    filter->script = std::make_unique<std::vector<NextStep>>(cases[i].script);
    const ULONG before = filter->Refs();
    IPin* pin = nullptr;
    EXPECT_EQ(FindPinByDirection(filter, PINDIR_OUTPUT, &pin), cases[i].expected);
    EXPECT_EQ(filter->enumsAlive, 0) << "the enumerator was not released";
    EXPECT_EQ(filter->Refs(), before + (cases[i].expected == S_OK ? 1u : 0u));
    Finish(filter, cases[i].expected == S_OK ? pin : nullptr);
  }
}

TEST(FindPinByDirection, FailsWhenThePinsCannotBeEnumerated) {
  auto* filter = new CPinRow({PINDIR_OUTPUT});
  filter->enumResult = E_OUTOFMEMORY;
  IPin* pin = nullptr;
  EXPECT_EQ(FindPinByDirection(filter, PINDIR_OUTPUT, &pin), E_FAIL);
  EXPECT_EQ(pin, nullptr);
  Finish(filter, nullptr);
}

TEST(FindPinByDirection, NullArgumentsAreRefused) {
  auto* filter = new CPinRow({PINDIR_OUTPUT});
  IPin* pin = nullptr;
  EXPECT_EQ(FindPinByDirection(nullptr, PINDIR_OUTPUT, &pin), E_POINTER);
  EXPECT_EQ(FindPinByDirection(filter, PINDIR_OUTPUT, nullptr), E_POINTER);
  Finish(filter, nullptr);
}

}  // namespace
