// The filter mapper of the media module, reached as every client reaches it: CoCreateInstance
// through the registry of a fresh prefix, which registered the media module when it was made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "streams.h"
#include "testsupport.h"

namespace {

// The number goes into the low part of Data1 and the rest is fixed, so Clsid(10) starts with
// 6B1D000A. Ours recognises these identifiers by the upper 16 bits, so `n` has to stay below
// 0x10000.
constexpr CLSID Clsid(uint32_t n) { return {0x6B1D0000u + n, 0x1111, 0x4222, {0x83, 0x33, 0, 0, 0, 0, 0, 0x44}}; }

// Gives each test its own prefix and mapper, so registrations do not carry over from one test to
// the next. The prefix is a member and therefore exists before SetUp creates the mapper and after
// TearDown releases it.
class FilterMapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                               reinterpret_cast<void**>(&mapper)),
              S_OK);
  }
  void TearDown() override {
    // TearDown also runs when the ASSERT in SetUp failed, and the mapper is then still null.
    if (mapper) mapper->Release();
    CoUninitialize();
  }

  // Registers a filter with one input and one output pin of the given types (second form).
  HRESULT Register(const CLSID& clsid, const wchar_t* name, DWORD merit, const GUID& inMajor, const GUID& inMinor,
                   const GUID& outMajor, DWORD inFlags = 0) {
    // These records only point at the caller's GUIDs and at each other, so they are valid for the
    // length of the RegisterFilter call below and must not be kept.
    const REGPINTYPES inTypes = {&inMajor, &inMinor};
    const REGPINTYPES outTypes = {&outMajor, &GUID_NULL};
    const REGFILTERPINS2 pins[2] = {{inFlags, 1, 1, &inTypes, 0, nullptr, nullptr},
                                    {REG_PINFLAG_B_OUTPUT, 1, 1, &outTypes, 0, nullptr, nullptr}};
    REGFILTER2 rf2{};
    // The version says which half of the record's union is read: 2 means `cPins2` and `rgPins2`,
    // while 1 means the older `cPins` and `rgPins`.
    rf2.dwVersion = 2;
    rf2.dwMerit = merit;
    rf2.cPins2 = 2;
    rf2.rgPins2 = pins;
    return mapper->RegisterFilter(clsid, name, nullptr, nullptr, nullptr, &rf2);
  }

  // The class identifiers EnumMatchingFilters yields, in order.
  std::vector<CLSID> Match(DWORD merit, std::vector<GUID> in, BOOL exact = FALSE, BOOL render = FALSE,
                           std::vector<GUID> out = {}) {
    IEnumRegFilters* e = nullptr;
    // `in` and `out` are flat lists of major type and subtype in turn, so half their size is the
    // number of pairs: four GUIDs make two pairs. An empty list passes a count of zero and a null
    // pointer, which sets no condition on the type.
    HRESULT hr = mapper->EnumMatchingFilters(&e, 0, exact, merit, FALSE, static_cast<DWORD>(in.size() / 2),
                                             in.empty() ? nullptr : in.data(), nullptr, nullptr, render, FALSE,
                                             static_cast<DWORD>(out.size() / 2), out.empty() ? nullptr : out.data(),
                                             nullptr, nullptr);
    EXPECT_EQ(hr, S_OK);
    std::vector<CLSID> found;
    // The EXPECT above does not stop the function, so a failed call that gave no enumerator has to
    // leave here.
    if (!e) return found;
    REGFILTER* rf = nullptr;
    ULONG fetched = 0;
    while (e->Next(1, &rf, &fetched) == S_OK && fetched == 1) {
      found.push_back(rf->Clsid);
      // The name is copied before the record is freed. `names` keeps growing over several calls of
      // Match and includes filters that Ours would drop.
      names.push_back(rf->Name);
      CoTaskMemFree(rf);
    }
    e->Release();
    return found;
  }

  // Only the filters these tests registered (the prefix has its own).
  static std::vector<CLSID> Ours(const std::vector<CLSID>& all) {
    std::vector<CLSID> ours;
    // Keeps the order of the enumeration, which the tests on merit compare.
    for (const CLSID& c : all)
      if ((c.Data1 & 0xFFFF0000u) == 0x6B1D0000u) ours.push_back(c);
    return ours;
  }

  testing_support::TempPrefix prefix;
  IFilterMapper2* mapper = nullptr;
  std::vector<std::wstring> names;
};

// Reads a string value, with an empty `name` meaning the key's default value. Failures come back
// as marker texts, so a comparison that fails shows whether the key or the value was absent.
std::string Text(HKEY root, const std::string& path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
  char buf[512] = {};
  DWORD size = sizeof(buf), type = 0;
  LONG e = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(key);
  return e == ERROR_SUCCESS ? std::string(buf) : "<no value>";
}

// Where a filter registered without a category is found, one subkey for each class identifier. The
// tests use it to read or damage an entry behind the mapper's back.
const std::string kInstances = "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\";

}  // namespace

TEST_F(FilterMapperTest, TheMediaModuleRegisteredItself) {
  const std::string key = "CLSID\\" + plat::GuidToString(CLSID_FilterMapper2);
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, key, ""), "Filter Mapper2");
  const std::string server = Text(HKEY_CLASSES_ROOT, key + "\\InprocServer32", "");
  EXPECT_NE(server.find("quartz.dll"), std::string::npos) << server;
  // Skips the drive letter itself, which may be any, and checks the two characters after it.
  EXPECT_EQ(server.substr(1, 2), ":\\") << server;  // a DOS path
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, key + "\\InprocServer32", "ThreadingModel"), "Both");
}

TEST_F(FilterMapperTest, MatchesByTypeAndMeritInDescendingMerit) {
  ASSERT_EQ(Register(Clsid(1), L"Low video", MERIT_UNLIKELY, MEDIATYPE_Video, GUID_NULL, MEDIATYPE_Video), S_OK);
  ASSERT_EQ(Register(Clsid(2), L"High video", MERIT_PREFERRED, MEDIATYPE_Video, MEDIASUBTYPE_RGB24, MEDIATYPE_Video),
            S_OK);
  ASSERT_EQ(Register(Clsid(3), L"Audio renderer", MERIT_NORMAL, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, MEDIATYPE_NULL,
                     REG_PINFLAG_B_RENDERER),
            S_OK);
  // Null types for both pins match any requested type, but only in a search that is not exact. The
  // lowest merit of the four puts this filter last, and a minimum of MERIT_UNLIKELY or more leaves
  // it out.
  ASSERT_EQ(Register(Clsid(4), L"Anything", MERIT_DO_NOT_USE, GUID_NULL, GUID_NULL, GUID_NULL), S_OK);
  // The expected lists are ordered by merit, whatever the order of registration or of the
  // requested pairs: in the last row audio is asked for first, yet the preferred video filter
  // leads. A filter whose merit equals the minimum is kept. An exact search wants the subtype
  // itself, so a null one no longer matches. The rendered row finds the filter whose input pin
  // carries the renderer flag.
  struct Case {
    const char* what;
    DWORD merit;
    std::vector<GUID> in;
    BOOL exact, render;
    std::vector<CLSID> expected;
  } cases[] = {
      {"everything, by merit", 0, {}, FALSE, FALSE, {Clsid(2), Clsid(3), Clsid(1), Clsid(4)}},
      {"minimum merit", MERIT_NORMAL, {}, FALSE, FALSE, {Clsid(2), Clsid(3)}},
      {"video of any subtype", 0, {MEDIATYPE_Video, GUID_NULL}, FALSE, FALSE, {Clsid(2), Clsid(1), Clsid(4)}},
      {"RGB32 video: null subtypes match",
       0,
       {MEDIATYPE_Video, MEDIASUBTYPE_RGB32},
       FALSE,
       FALSE,
       {Clsid(1), Clsid(4)}},
      {"RGB32 video, exactly", 0, {MEDIATYPE_Video, MEDIASUBTYPE_RGB32}, TRUE, FALSE, {}},
      {"RGB24 video, exactly", 0, {MEDIATYPE_Video, MEDIASUBTYPE_RGB24}, TRUE, FALSE, {Clsid(2)}},
      {"PCM, rendered", 0, {MEDIATYPE_Audio, MEDIASUBTYPE_PCM}, FALSE, TRUE, {Clsid(3)}},
      {"either of two pairs",
       MERIT_UNLIKELY,
       {MEDIATYPE_Audio, GUID_NULL, MEDIATYPE_Video, MEDIASUBTYPE_RGB24},
       FALSE,
       FALSE,
       {Clsid(2), Clsid(3), Clsid(1)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ours(Match(c.merit, c.in, c.exact, c.render)), c.expected) << c.what;
  }
}

TEST_F(FilterMapperTest, HandsOutNamesAndMatchesOutputTypes) {
  ASSERT_EQ(Register(Clsid(5), L"Splitter", MERIT_NORMAL, MEDIATYPE_Stream, GUID_NULL, MEDIATYPE_Audio), S_OK);
  // Match appends to this list, so it is cleared to hold only the names of the search below.
  names.clear();
  auto found = Ours(Match(0, {}, FALSE, FALSE, {MEDIATYPE_Audio, GUID_NULL}));
  ASSERT_EQ(found, std::vector<CLSID>{Clsid(5)});
  EXPECT_NE(std::find(names.begin(), names.end(), L"Splitter"), names.end());
  // The splitter's output is audio, so an exact search for video output must not find it.
  EXPECT_TRUE(Ours(Match(0, {}, TRUE, FALSE, {MEDIATYPE_Video, GUID_NULL})).empty());
}

TEST_F(FilterMapperTest, RegisteringAgainReplacesTheEntry) {
  ASSERT_EQ(Register(Clsid(6), L"First name", MERIT_NORMAL, MEDIATYPE_Video, GUID_NULL, GUID_NULL), S_OK);
  ASSERT_EQ(Register(Clsid(6), L"Second name", MERIT_UNLIKELY, MEDIATYPE_Audio, GUID_NULL, GUID_NULL), S_OK);
  EXPECT_EQ(Ours(Match(0, {})), std::vector<CLSID>{Clsid(6)});
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, kInstances + plat::GuidToString(Clsid(6)), "FriendlyName"), "Second name");
  // The old video type has to be gone along with the old name; if the two records had been merged,
  // this search would still find the filter.
  EXPECT_TRUE(Ours(Match(0, {MEDIATYPE_Video, GUID_NULL}, TRUE)).empty());
  // The merit was replaced too: it fell from normal to unlikely, below the minimum asked for here.
  EXPECT_EQ(Ours(Match(MERIT_NORMAL, {})), std::vector<CLSID>{});
}

TEST_F(FilterMapperTest, UnregisterRemovesAndReportsWhatIsMissing) {
  ASSERT_EQ(Register(Clsid(7), L"Gone soon", MERIT_NORMAL, MEDIATYPE_Video, GUID_NULL, GUID_NULL), S_OK);
  EXPECT_EQ(mapper->UnregisterFilter(nullptr, nullptr, Clsid(7)), S_OK);
  EXPECT_TRUE(Ours(Match(0, {})).empty());
  // A second removal reports the absent entry as an error instead of succeeding quietly.
  EXPECT_EQ(mapper->UnregisterFilter(nullptr, nullptr, Clsid(7)), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(FilterMapperTest, RefusesBadRecordsAndSkipsDamagedEntries) {
  REGFILTER2 rf2{};
  rf2.dwVersion = 3;
  EXPECT_EQ(mapper->RegisterFilter(Clsid(8), L"x", nullptr, nullptr, nullptr, &rf2), E_INVALIDARG);
  rf2.dwVersion = 2;
  // Announces one pin while `rgPins2` is still null from the zeroed record. The enumeration below
  // is refused for the same kind of mismatch, one input pair with no array.
  rf2.cPins2 = 1;
  EXPECT_EQ(mapper->RegisterFilter(Clsid(8), L"x", nullptr, nullptr, nullptr, &rf2), E_POINTER);
  EXPECT_EQ(mapper->RegisterFilter(Clsid(8), nullptr, nullptr, nullptr, nullptr, &rf2), E_POINTER);
  IEnumRegFilters* e = nullptr;
  EXPECT_EQ(mapper->EnumMatchingFilters(&e, 0, FALSE, 0, FALSE, 1, nullptr, nullptr, nullptr, FALSE, FALSE, 0, nullptr,
                                        nullptr, nullptr),
            E_POINTER);

  ASSERT_EQ(Register(Clsid(9), L"Damaged", MERIT_NORMAL, MEDIATYPE_Video, GUID_NULL, GUID_NULL), S_OK);
  ASSERT_EQ(Register(Clsid(10), L"Intact", MERIT_NORMAL, MEDIATYPE_Video, GUID_NULL, GUID_NULL), S_OK);
  HKEY key = nullptr;
  ASSERT_EQ(
      RegOpenKeyExA(HKEY_CLASSES_ROOT, (kInstances + plat::GuidToString(Clsid(9))).c_str(), 0, KEY_ALL_ACCESS, &key),
      ERROR_SUCCESS);
  // A pin count far beyond the bytes that follow.
  const BYTE junk[] = {'M', 'V', 'F', '2', 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};
  ASSERT_EQ(RegSetValueExA(key, "FilterData", 0, REG_BINARY, junk, sizeof(junk)), ERROR_SUCCESS);
  RegCloseKey(key);
  // One unreadable entry is passed over without ending the enumeration, so the intact filter is
  // still found.
  EXPECT_EQ(Ours(Match(0, {})), std::vector<CLSID>{Clsid(10)});
}

TEST_F(FilterMapperTest, CategoriesMadeWithCreateCategoryAreSearched) {
  const CLSID category = Clsid(100);
  ASSERT_EQ(mapper->CreateCategory(category, MERIT_NORMAL, L"Test category"), S_OK);
  const REGPINTYPES types = {&MEDIATYPE_Text, &GUID_NULL};
  // The older form of a pin record, which carries a name and separate flags, and is read because
  // `dwVersion` is 1 below.
  const REGFILTERPINS pins = {const_cast<LPWSTR>(L"In"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &types};
  REGFILTER2 rf2{};
  rf2.dwVersion = 1;
  rf2.dwMerit = MERIT_NORMAL;
  rf2.cPins = 1;
  rf2.rgPins = &pins;
  // A non-null value that is never used as an object, so that the null checked below must come
  // from the call.
  IMoniker* moniker = reinterpret_cast<IMoniker*>(this);
  ASSERT_EQ(mapper->RegisterFilter(Clsid(11), L"Text sink", &moniker, &category, nullptr, &rf2), S_OK);
  EXPECT_EQ(moniker, nullptr);
  // The search names no category, so finding the filter shows that the new category is among those
  // the mapper goes through.
  EXPECT_EQ(Ours(Match(0, {MEDIATYPE_Text, GUID_NULL}, TRUE)), std::vector<CLSID>{Clsid(11)});
  // The category has to be given again here, as the entry lies under it and not under the default
  // one.
  EXPECT_EQ(mapper->UnregisterFilter(&category, nullptr, Clsid(11)), S_OK);
}
