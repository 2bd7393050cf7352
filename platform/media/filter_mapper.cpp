// The filter registry on the registry: writing entries, reading them back, matching.
#include "filter_mapper.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kMagic = 0x3246564D;  // "MVF2"
constexpr uint32_t kVersion = 1;

// --- FilterData -------------------------------------------------------------------------------

struct PinRecord {
  DWORD flags = 0;
  UINT instances = 0;
  std::vector<std::pair<GUID, GUID>> types;
  std::vector<REGPINMEDIUM> mediums;
  std::optional<GUID> category;
};

struct FilterRecord {
  CLSID clsid{};
  std::wstring name;
  DWORD merit = 0;
  std::vector<PinRecord> pins;
};

class Writer {
 public:
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(v >> (8 * i)));
  }
  void U16(uint16_t v) {
    bytes.push_back(static_cast<BYTE>(v));
    bytes.push_back(static_cast<BYTE>(v >> 8));
  }
  void Guid(const GUID& g) {
    U32(g.Data1);
    U16(g.Data2);
    U16(g.Data3);
    bytes.insert(bytes.end(), g.Data4, g.Data4 + 8);
  }
  std::vector<BYTE> bytes;
};

class Reader {
 public:
  Reader(const BYTE* p, size_t n) : p_(p), n_(n) {}
  bool U32(uint32_t& v) {
    if (n_ - at_ < 4) return false;
    v = uint32_t(p_[at_]) | uint32_t(p_[at_ + 1]) << 8 | uint32_t(p_[at_ + 2]) << 16 | uint32_t(p_[at_ + 3]) << 24;
    at_ += 4;
    return true;
  }
  bool Guid(GUID& g) {
    if (n_ - at_ < 16) return false;
    uint32_t d1 = 0;
    U32(d1);
    g.Data1 = d1;
    g.Data2 = static_cast<uint16_t>(p_[at_] | p_[at_ + 1] << 8);
    g.Data3 = static_cast<uint16_t>(p_[at_ + 2] | p_[at_ + 3] << 8);
    std::memcpy(g.Data4, p_ + at_ + 4, 8);
    at_ += 12;
    return true;
  }
  size_t Left() const { return n_ - at_; }

 private:
  const BYTE* p_;
  size_t n_;
  size_t at_ = 0;
};

std::vector<BYTE> Serialize(const std::vector<PinRecord>& pins) {
  Writer w;
  w.U32(kMagic);
  w.U32(kVersion);
  w.U32(static_cast<uint32_t>(pins.size()));
  for (const PinRecord& pin : pins) {
    w.U32(pin.flags);
    w.U32(pin.instances);
    w.U32(static_cast<uint32_t>(pin.types.size()));
    w.U32(static_cast<uint32_t>(pin.mediums.size()));
    w.U32(pin.category ? 1 : 0);
    w.Guid(pin.category.value_or(GUID_NULL));
    for (const auto& t : pin.types) {
      w.Guid(t.first);
      w.Guid(t.second);
    }
    for (const REGPINMEDIUM& m : pin.mediums) {
      w.Guid(m.clsMedium);
      w.U32(m.dw1);
      w.U32(m.dw2);
    }
  }
  return w.bytes;
}

// Counts are checked against the bytes left, so a damaged value never makes a large allocation.
bool Parse(const std::vector<BYTE>& data, std::vector<PinRecord>& pins) {
  Reader r(data.data(), data.size());
  uint32_t magic = 0, version = 0, count = 0;
  if (!r.U32(magic) || !r.U32(version) || !r.U32(count) || magic != kMagic || version != kVersion) return false;
  if (count > r.Left() / 36) return false;
  for (uint32_t i = 0; i < count; ++i) {
    PinRecord pin;
    uint32_t flags = 0, instances = 0, types = 0, mediums = 0, hasCategory = 0;
    GUID category{};
    if (!r.U32(flags) || !r.U32(instances) || !r.U32(types) || !r.U32(mediums) || !r.U32(hasCategory) ||
        !r.Guid(category))
      return false;
    if (types > r.Left() / 32 || mediums > r.Left() / 24) return false;
    pin.flags = flags;
    pin.instances = instances;
    if (hasCategory) pin.category = category;
    for (uint32_t t = 0; t < types; ++t) {
      GUID major{}, minor{};
      if (!r.Guid(major) || !r.Guid(minor)) return false;
      pin.types.emplace_back(major, minor);
    }
    for (uint32_t m = 0; m < mediums; ++m) {
      REGPINMEDIUM medium{};
      uint32_t dw1 = 0, dw2 = 0;
      if (!r.Guid(medium.clsMedium) || !r.U32(dw1) || !r.U32(dw2)) return false;
      medium.dw1 = dw1;
      medium.dw2 = dw2;
      pin.mediums.push_back(medium);
    }
    pins.push_back(std::move(pin));
  }
  return true;
}

std::vector<PinRecord> PinsOf(const REGFILTER2& rf2) {
  std::vector<PinRecord> pins;
  auto typesOf = [](UINT n, const REGPINTYPES* types, PinRecord& pin) {
    for (UINT t = 0; types && t < n; ++t)
      pin.types.emplace_back(types[t].clsMajorType ? *types[t].clsMajorType : GUID_NULL,
                             types[t].clsMinorType ? *types[t].clsMinorType : GUID_NULL);
  };
  if (rf2.dwVersion == 1) {
    for (ULONG i = 0; i < rf2.cPins; ++i) {
      const REGFILTERPINS& p = rf2.rgPins[i];
      PinRecord pin;
      pin.flags = (p.bOutput ? REG_PINFLAG_B_OUTPUT : 0) | (p.bRendered ? REG_PINFLAG_B_RENDERER : 0) |
                  (p.bZero ? REG_PINFLAG_B_ZERO : 0) | (p.bMany ? REG_PINFLAG_B_MANY : 0);
      pin.instances = p.bMany ? 0 : 1;
      typesOf(p.nMediaTypes, p.lpMediaType, pin);
      pins.push_back(std::move(pin));
    }
  } else {
    for (ULONG i = 0; i < rf2.cPins2; ++i) {
      const REGFILTERPINS2& p = rf2.rgPins2[i];
      PinRecord pin;
      pin.flags = p.dwFlags;
      pin.instances = p.cInstances;
      typesOf(p.nMediaTypes, p.lpMediaType, pin);
      for (UINT m = 0; p.lpMedium && m < p.nMediums; ++m) pin.mediums.push_back(p.lpMedium[m]);
      if (p.clsPinCategory) pin.category = *p.clsPinCategory;
      pins.push_back(std::move(pin));
    }
  }
  return pins;
}

// --- registry helpers ---------------------------------------------------------------------------

HRESULT FromWin32(LONG e) { return e == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(e)); }

std::string InstanceRoot(const CLSID& category) { return "CLSID\\" + plat::GuidToString(category) + "\\Instance"; }

std::string InstanceName(LPCOLESTR szInstance, const CLSID& filter) {
  return szInstance ? plat::Narrow(szInstance) : plat::GuidToString(filter);
}

LONG SetText(HKEY key, const char* name, const std::string& text) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

LONG SetDword(HKEY key, const char* name, DWORD value) {
  return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

std::optional<std::vector<BYTE>> QueryBytes(HKEY key, const char* name, DWORD wantType) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != wantType)
    return std::nullopt;
  std::vector<BYTE> bytes(size);
  if (size && RegQueryValueExA(key, name, nullptr, &type, bytes.data(), &size) != ERROR_SUCCESS) return std::nullopt;
  bytes.resize(size);
  return bytes;
}

std::optional<std::string> QueryText(HKEY key, const char* name) {
  auto bytes = QueryBytes(key, name, REG_SZ);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::vector<std::string> SubkeyNames(HKEY key) {
  std::vector<std::string> names;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD len = sizeof(name);
    if (RegEnumKeyExA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, len);
  }
  return names;
}

// Every readable filter entry of one category.
void ReadCategory(const CLSID& category, std::vector<FilterRecord>& out) {
  HKEY root = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, InstanceRoot(category).c_str(), 0, KEY_READ, &root) != ERROR_SUCCESS) return;
  for (const std::string& instance : SubkeyNames(root)) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, instance.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    FilterRecord f;
    auto clsid = QueryText(key, "CLSID");
    auto name = QueryText(key, "FriendlyName");
    auto merit = QueryBytes(key, "Merit", REG_DWORD);
    auto data = QueryBytes(key, "FilterData", REG_BINARY);
    RegCloseKey(key);
    if (!clsid || !plat::GuidFromString(*clsid, f.clsid) || !merit || merit->size() != 4 || !data ||
        !Parse(*data, f.pins))
      continue;
    std::memcpy(&f.merit, merit->data(), 4);
    f.name = name ? plat::Widen(*name) : std::wstring();
    out.push_back(std::move(f));
  }
  RegCloseKey(root);
}

std::vector<CLSID> Categories() {
  std::vector<CLSID> categories{CLSID_LegacyAmFilterCategory};
  HKEY root = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, InstanceRoot(CLSID_ActiveMovieCategories).c_str(), 0, KEY_READ, &root) ==
      ERROR_SUCCESS) {
    for (const std::string& name : SubkeyNames(root)) {
      CLSID c{};
      if (plat::GuidFromString(name, c) && std::find(categories.begin(), categories.end(), c) == categories.end())
        categories.push_back(c);
    }
    RegCloseKey(root);
  }
  return categories;
}

// --- matching -------------------------------------------------------------------------------------

bool GuidMatches(const GUID& registered, const GUID& requested, BOOL exact) {
  if (requested == GUID_NULL) return true;
  if (registered == GUID_NULL) return !exact;
  return registered == requested;
}

struct SideQuery {
  BOOL needed;
  DWORD cTypes;
  const GUID* types;
  const REGPINMEDIUM* medium;
  const CLSID* category;
  BOOL render;
  bool AsksAnything() const { return needed || (cTypes && types) || medium || category || render; }
};

bool PinMatches(const PinRecord& pin, const SideQuery& q, BOOL exact) {
  if (q.render && !(pin.flags & REG_PINFLAG_B_RENDERER)) return false;
  if (q.cTypes && q.types) {
    bool any = false;
    for (DWORD i = 0; i < q.cTypes && !any; ++i)
      for (const auto& t : pin.types)
        if (GuidMatches(t.first, q.types[2 * i], exact) && GuidMatches(t.second, q.types[2 * i + 1], exact)) {
          any = true;
          break;
        }
    if (!any) return false;
  }
  if (q.medium) {
    bool any = pin.mediums.empty() && !exact;
    for (const REGPINMEDIUM& m : pin.mediums)
      if (m.clsMedium == q.medium->clsMedium && m.dw1 == q.medium->dw1 && m.dw2 == q.medium->dw2) any = true;
    if (!any) return false;
  }
  if (q.category) {
    if (pin.category ? *pin.category != *q.category : exact) return false;
  }
  return true;
}

bool SideMatches(const FilterRecord& f, bool output, const SideQuery& q, BOOL exact) {
  if (!q.AsksAnything()) return true;
  for (const PinRecord& pin : f.pins)
    if (((pin.flags & REG_PINFLAG_B_OUTPUT) != 0) == output && PinMatches(pin, q, exact)) return true;
  return false;
}

// --- the enumerator ---------------------------------------------------------------------------------

class CEnumRegFilters : public IEnumRegFilters {
 public:
  explicit CEnumRegFilters(std::vector<FilterRecord> filters) : filters_(std::move(filters)) {}
  virtual ~CEnumRegFilters() = default;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IEnumRegFilters || riid == IID_IUnknown) {
      *ppv = static_cast<IEnumRegFilters*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++ref_); }
  STDMETHODIMP_(ULONG) Release() override {
    LONG r = --ref_;
    if (r == 0) delete this;
    return static_cast<ULONG>(r);
  }

  STDMETHODIMP Next(ULONG cFilters, REGFILTER** apRegFilter, ULONG* pcFetched) override {
    if (!apRegFilter) return E_POINTER;
    if (!pcFetched && cFilters != 1) return E_POINTER;
    ULONG fetched = 0;
    while (fetched < cFilters && at_ < filters_.size()) {
      const FilterRecord& f = filters_[at_];
      const size_t nameBytes = (f.name.size() + 1) * sizeof(WCHAR);
      auto* block = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(REGFILTER) + nameBytes));
      if (!block) break;
      auto* record = reinterpret_cast<REGFILTER*>(block);
      record->Clsid = f.clsid;
      record->Name = reinterpret_cast<LPWSTR>(block + sizeof(REGFILTER));
      std::memcpy(record->Name, f.name.c_str(), nameBytes);
      apRegFilter[fetched++] = record;
      ++at_;
    }
    if (pcFetched) *pcFetched = fetched;
    return fetched == cFilters ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG cFilters) override {
    const size_t left = filters_.size() - at_;
    at_ += std::min<size_t>(left, cFilters);
    return cFilters <= left ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    at_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumRegFilters** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    auto* copy = new (std::nothrow) CEnumRegFilters(filters_);
    if (!copy) return E_OUTOFMEMORY;
    copy->at_ = at_;
    *ppEnum = copy;
    return S_OK;
  }

 private:
  std::vector<FilterRecord> filters_;
  size_t at_ = 0;
  std::atomic<LONG> ref_{1};
};

}  // namespace

CFilterMapper2::CFilterMapper2(LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(NAME("Filter mapper"), pUnk, phr) {}

CUnknown* WINAPI CFilterMapper2::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  auto* mapper = new (std::nothrow) CFilterMapper2(pUnk, phr);
  if (!mapper && phr) *phr = E_OUTOFMEMORY;
  return mapper;
}

STDMETHODIMP CFilterMapper2::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IFilterMapper2) return GetInterface(static_cast<IFilterMapper2*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CFilterMapper2::CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) {
  const std::string path = InstanceRoot(CLSID_ActiveMovieCategories) + "\\" + plat::GuidToString(clsidCategory);
  HKEY key = nullptr;
  LONG e = RegCreateKeyA(HKEY_CLASSES_ROOT, path.c_str(), &key);
  if (e != ERROR_SUCCESS) return FromWin32(e);
  e = SetText(key, "FriendlyName", Description ? plat::Narrow(Description) : std::string());
  if (e == ERROR_SUCCESS) e = SetText(key, "CLSID", plat::GuidToString(clsidCategory));
  if (e == ERROR_SUCCESS) e = SetDword(key, "Merit", dwCategoryMerit);
  RegCloseKey(key);
  return FromWin32(e);
}

STDMETHODIMP CFilterMapper2::UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) {
  const CLSID& category = pclsidCategory ? *pclsidCategory : CLSID_LegacyAmFilterCategory;
  const std::string path = InstanceRoot(category) + "\\" + InstanceName(szInstance, Filter);
  HKEY key = nullptr;
  LONG e = RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key);
  if (e != ERROR_SUCCESS) return FromWin32(e);
  RegCloseKey(key);
  return FromWin32(RegDeleteTreeA(HKEY_CLASSES_ROOT, path.c_str()));
}

STDMETHODIMP CFilterMapper2::RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker,
                                            const CLSID* pclsidCategory, LPCOLESTR szInstance, const REGFILTER2* prf2) {
  if (ppMoniker) *ppMoniker = nullptr;
  if (!Name || !prf2) return E_POINTER;
  if (prf2->dwVersion != 1 && prf2->dwVersion != 2) return E_INVALIDARG;
  if (prf2->cPins &&
      !(prf2->dwVersion == 1 ? static_cast<const void*>(prf2->rgPins) : static_cast<const void*>(prf2->rgPins2)))
    return E_POINTER;
  const CLSID& category = pclsidCategory ? *pclsidCategory : CLSID_LegacyAmFilterCategory;
  const std::string path = InstanceRoot(category) + "\\" + InstanceName(szInstance, clsidFilter);
  const std::vector<BYTE> data = Serialize(PinsOf(*prf2));

  // A new registration replaces the old one entirely, so no stale value survives.
  LONG e = RegDeleteTreeA(HKEY_CLASSES_ROOT, path.c_str());
  if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) return FromWin32(e);
  HKEY key = nullptr;
  e = RegCreateKeyA(HKEY_CLASSES_ROOT, path.c_str(), &key);
  if (e != ERROR_SUCCESS) return FromWin32(e);
  e = SetText(key, "FriendlyName", plat::Narrow(Name));
  if (e == ERROR_SUCCESS) e = SetText(key, "CLSID", plat::GuidToString(clsidFilter));
  if (e == ERROR_SUCCESS) e = SetDword(key, "Merit", prf2->dwMerit);
  if (e == ERROR_SUCCESS)
    e = RegSetValueExA(key, "FilterData", 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
  RegCloseKey(key);
  return FromWin32(e);
}

STDMETHODIMP CFilterMapper2::EnumMatchingFilters(IEnumRegFilters** ppEnum, DWORD, BOOL bExactMatch, DWORD dwMerit,
                                                 BOOL bInputNeeded, DWORD cInputTypes, const GUID* pInputTypes,
                                                 const REGPINMEDIUM* pMedIn, const CLSID* pPinCategoryIn, BOOL bRender,
                                                 BOOL bOutputNeeded, DWORD cOutputTypes, const GUID* pOutputTypes,
                                                 const REGPINMEDIUM* pMedOut, const CLSID* pPinCategoryOut) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  if ((cInputTypes && !pInputTypes) || (cOutputTypes && !pOutputTypes)) return E_POINTER;
  const SideQuery in{bInputNeeded, cInputTypes, pInputTypes, pMedIn, pPinCategoryIn, bRender};
  const SideQuery out{bOutputNeeded, cOutputTypes, pOutputTypes, pMedOut, pPinCategoryOut, FALSE};

  std::vector<FilterRecord> all;
  for (const CLSID& category : Categories()) ReadCategory(category, all);
  std::vector<FilterRecord> matches;
  for (FilterRecord& f : all) {
    if (f.merit < dwMerit) continue;
    if (std::any_of(matches.begin(), matches.end(), [&](const FilterRecord& m) { return m.clsid == f.clsid; }))
      continue;
    if (!SideMatches(f, false, in, bExactMatch) || !SideMatches(f, true, out, bExactMatch)) continue;
    matches.push_back(std::move(f));
  }
  std::stable_sort(matches.begin(), matches.end(),
                   [](const FilterRecord& a, const FilterRecord& b) { return a.merit > b.merit; });
  *ppEnum = new (std::nothrow) CEnumRegFilters(std::move(matches));
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}
