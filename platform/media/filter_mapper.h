// The filter mapper (CLSID_FilterMapper2): the filter registry, in which modules enter their
// filters when they register (AMovieDllRegisterServer2) and in which the graph services look
// for filters that can take a stream (EnumMatchingFilters, by media type and merit).
//
// Layout in the registry (all under HKEY_CLASSES_ROOT):
//   CLSID\{category}\Instance\{instance}   one filter; {instance} is the szInstance given, else
//                                          the filter's class identifier in registry form
//     FriendlyName  REG_SZ     the filter's name (UTF-8)
//     CLSID         REG_SZ     the filter's class identifier, "{...}"
//     Merit         REG_DWORD  the filter's merit
//     FilterData    REG_BINARY the pins, little-endian:
//       u32 magic 0x3246564D ("MVF2"); u32 version 1; u32 pinCount; then per pin:
//         u32 flags (REG_PINFLAG_*); u32 instances; u32 typeCount; u32 mediumCount;
//         u32 hasCategory; GUID category (zero when none);
//         typeCount x (GUID major, GUID minor)        a null pointer is stored as GUID_NULL
//         mediumCount x (GUID medium, u32 dw1, u32 dw2)
//       A GUID is u32 Data1, u16 Data2, u16 Data3, 8 bytes Data4.
//   CLSID\{CLSID_ActiveMovieCategories}\Instance\{category}   a category made by CreateCategory
//     FriendlyName, CLSID, Merit as above.
// The default category is CLSID_LegacyAmFilterCategory. Pins given in the first form
// (REGFILTERPINS) are stored in the second: bOutput, bRendered, bZero and bMany become flags,
// bMany also an instance count of 0, otherwise 1; their names and connects-to fields are not kept.
//
// EnumMatchingFilters hands out an IEnumRegFilters (no monikers): REGFILTER records (class
// identifier and friendly name, one CoTaskMemAlloc block each) of the filters of the default
// category and of every category made with CreateCategory, each filter once, in descending
// merit. A filter matches when its merit is at least dwMerit and, for each side (input, output)
// that asks for anything (a pin needed, types, medium, category, rendering), one pin of that
// direction meets every criterion of that side: some registered type matches some requested
// pair (GUID_NULL on either side matches anything; with bExactMatch a registered GUID_NULL
// matches only a requested GUID_NULL), the medium and pin category equal the requested ones
// (with bExactMatch a pin that registered none does not match), and for bRender the pin
// renders. Entries whose FilterData cannot be read are skipped.
//
// Thread safety: the object keeps no state; every call reads or writes the registry, which
// serializes writers.
#pragma once

#include "streams.h"

class CFilterMapper2 : public CUnknown, public IFilterMapper2 {
 public:
  // For the media module's class table.
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) override;
  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when no such entry exists.
  STDMETHODIMP UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) override;
  // Replaces an existing entry of the same category and instance. *ppMoniker, when asked for,
  // is set to null. E_POINTER without a name or record, E_INVALIDARG for a record version
  // other than 1 or 2.
  STDMETHODIMP RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker, const CLSID* pclsidCategory,
                              LPCOLESTR szInstance, const REGFILTER2* prf2) override;
  STDMETHODIMP EnumMatchingFilters(IEnumRegFilters** ppEnum, DWORD dwFlags, BOOL bExactMatch, DWORD dwMerit,
                                   BOOL bInputNeeded, DWORD cInputTypes, const GUID* pInputTypes,
                                   const REGPINMEDIUM* pMedIn, const CLSID* pPinCategoryIn, BOOL bRender,
                                   BOOL bOutputNeeded, DWORD cOutputTypes, const GUID* pOutputTypes,
                                   const REGPINMEDIUM* pMedOut, const CLSID* pPinCategoryOut) override;

 private:
  CFilterMapper2(LPUNKNOWN pUnk, HRESULT* phr);
};
