// wineprobe.exe: a test-only Windows program that looks at the filter module through Wine's
// own implementation of the platform, and prints what it saw, one fact a line, for the Linux
// side of the Wine tests (tests/wine/wine_test.cpp) to check.
//
//   wineprobe filters MERIT           the filters Wine's filter mapper matches at MERIT or above
//   wineprobe version FILE            the version resource of FILE, as GetFileVersionInfoA reads it
//   wineprobe manifest FILE           the application manifest of FILE (RT_MANIFEST 1), as the
//                                     loader finds it
//   wineprobe graph MOVIE WAV|- AVI   our filter and Wine's AVI Mux (and, with a WAV, Wine's async
//                                     reader and WAVE parser) in Wine's own filter graph manager,
//                                     connected by hand and run to its end; the file is written
//                                     by a sink of ours (stream_sink.h), since Wine 8's AVI Mux
//                                     cannot write through Wine 8's File Writer
//
//   wineprobe window CAPTION          the window titled CAPTION and its controls, as user32
//                                     sees them
//   wineprobe texts CAPTION           each label of the window titled CAPTION: its text's width in
//                                     its own font, as gdi32 measures it, and its box's width
//   wineprobe close CAPTION           asks the window titled CAPTION to close (WM_CLOSE), as its
//                                     close box does
//   wineprobe page MOVIE              the filter's property page on user32: shown in a frame,
//                                     MOVIE typed into its field, applied
//
// Exit status 0 when the probe ran to its end, 1 with a line on standard error otherwise.
#include <windows.h>
#include <dshow.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "stream_sink.h"
#include "vok_source.h"

// The base classes serve a module's class table; this program has none.
CFactoryTemplate g_Templates[1] = {};
int g_cTemplates = 0;

namespace {

// The WAVE parser of the platform's media module; MinGW's uuids.h does not name it.
constexpr CLSID kWaveParser = {0xD51BD5A1, 0x7548, 0x11CF, {0xA5, 0x20, 0x00, 0x80, 0xC7, 0x7E, 0xF5, 0x8A}};

int Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "%s failed: 0x%08lX\n", what, static_cast<unsigned long>(hr));
  return 1;
}

std::wstring Wide(const char* text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring out(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
  out.resize(out.size() - 1);
  return out;
}

std::string Narrow(const WCHAR* text) {
  const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 1, '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

std::string GuidText(REFGUID guid) {
  WCHAR text[40] = {};
  StringFromGUID2(guid, text, 40);
  return Narrow(text);
}

// Releases a COM pointer when it goes out of scope.
template <typename T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p) p->Release();
  }
  T** operator&() { return &p; }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// `filters MERIT`: one line "FILTER {clsid} NAME" per filter of any type and category with at
// least that merit.
int ListFilters(DWORD merit) {
  Ref<IFilterMapper2> mapper;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&mapper));
  if (FAILED(hr)) return Fail("CoCreateInstance(CLSID_FilterMapper2)", hr);
  Ref<IEnumMoniker> found;
  hr = mapper->EnumMatchingFilters(&found, 0, FALSE, merit, FALSE, 0, nullptr, nullptr, nullptr, FALSE, FALSE, 0,
                                   nullptr, nullptr, nullptr);
  if (FAILED(hr)) return Fail("EnumMatchingFilters", hr);
  for (;;) {
    Ref<IMoniker> moniker;
    if (found->Next(1, &moniker, nullptr) != S_OK) break;
    Ref<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) continue;
    VARIANT name, clsid;
    VariantInit(&name);
    VariantInit(&clsid);
    if (SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) && SUCCEEDED(bag->Read(L"CLSID", &clsid, nullptr)) &&
        name.vt == VT_BSTR && clsid.vt == VT_BSTR)
      std::printf("FILTER %s %s\n", Narrow(clsid.bstrVal).c_str(), Narrow(name.bstrVal).c_str());
    VariantClear(&name);
    VariantClear(&clsid);
  }
  return 0;
}

// `version FILE`: "FIXED file=a.b.c.d product=a.b.c.d type=N", then one line "NAME=VALUE" per
// string entry of the block of the file's first translation, then "TRANSLATION lang codepage".
int PrintVersion(const char* file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(file, &ignored);
  if (size == 0) return Fail("GetFileVersionInfoSizeA", HRESULT_FROM_WIN32(GetLastError()));
  std::string data(size, '\0');
  if (!GetFileVersionInfoA(file, 0, size, data.data()))
    return Fail("GetFileVersionInfoA", HRESULT_FROM_WIN32(GetLastError()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) || !fixed)
    return Fail("VerQueryValueA(\\)", E_FAIL);
  std::printf("FIXED file=%lu.%lu.%lu.%lu product=%lu.%lu.%lu.%lu type=%lu\n", fixed->dwFileVersionMS >> 16,
              fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xFFFF,
              fixed->dwProductVersionMS >> 16, fixed->dwProductVersionMS & 0xFFFF, fixed->dwProductVersionLS >> 16,
              fixed->dwProductVersionLS & 0xFFFF, fixed->dwFileType);
  WORD* translation = nullptr;
  if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) ||
      length < 4)
    return Fail("VerQueryValueA(Translation)", E_FAIL);
  std::printf("TRANSLATION %04x %u\n", translation[0], translation[1]);
  static const char* const kNames[] = {"Comments",       "CompanyName",      "FileDescription", "FileVersion",
                                       "InternalName",   "LegalCopyright",   "LegalTrademarks", "OLESelfRegister",
                                       "ActiveMovie",    "OriginalFilename", "PrivateBuild",    "ProductName",
                                       "ProductVersion", "SpecialBuild"};
  char block[64];
  std::snprintf(block, sizeof block, "\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
  for (const char* name : kNames) {
    const std::string query = std::string(block) + name;
    char* value = nullptr;
    if (VerQueryValueA(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) && value)
      std::printf("%s=%s\n", name, value);
    else
      std::printf("MISSING %s\n", name);
  }
  return 0;
}

int PrintManifest(const char* file) {
  HMODULE module = LoadLibraryExA(file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return Fail("LoadLibraryExA", HRESULT_FROM_WIN32(GetLastError()));
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));  // RT_MANIFEST
  if (!found) {
    const DWORD error = GetLastError();
    FreeLibrary(module);
    return Fail("FindResourceA", HRESULT_FROM_WIN32(error));
  }
  const DWORD size = SizeofResource(module, found);
  const void* bytes = LockResource(LoadResource(module, found));
  if (bytes) std::fwrite(bytes, 1, size, stdout);
  FreeLibrary(module);
  return bytes ? 0 : Fail("LoadResource", E_FAIL);
}

// The first pin of `filter` in `direction` that is not connected yet.
HRESULT FreePin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin) {
  *pin = nullptr;
  Ref<IEnumPins> pins;
  HRESULT hr = filter->EnumPins(&pins);
  if (FAILED(hr)) return hr;
  for (;;) {
    IPin* candidate = nullptr;
    if (pins->Next(1, &candidate, nullptr) != S_OK) return VFW_E_NOT_FOUND;
    PIN_DIRECTION d;
    Ref<IPin> other;
    if (SUCCEEDED(candidate->QueryDirection(&d)) && d == direction &&
        candidate->ConnectedTo(&other) == VFW_E_NOT_CONNECTED) {
      *pin = candidate;
      return S_OK;
    }
    candidate->Release();
  }
}

HRESULT AddNew(IGraphBuilder* graph, REFCLSID clsid, const WCHAR* name, IBaseFilter** filter) {
  HRESULT hr =
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(filter));
  if (FAILED(hr)) return hr;
  return graph->AddFilter(*filter, name);
}

// Connects the free output pin of `from` to the free input pin of `to`, directly.
HRESULT Link(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to) {
  Ref<IPin> out, in;
  HRESULT hr = FreePin(from, PINDIR_OUTPUT, &out);
  if (SUCCEEDED(hr)) hr = FreePin(to, PINDIR_INPUT, &in);
  if (SUCCEEDED(hr)) hr = graph->ConnectDirect(out.p, in.p, nullptr);
  return hr;
}

// `graph MOVIE WAV|- AVI`: prints "VIDEO avgtimeperframe=N fourcc=XXXX width=W height=H
// subtype={...}" for the connection our pin made, with a WAV "AUDIO connected" or "AUDIO
// refused by the mux 0x...", then "EVENT code" for the event the run ended with.
int RunGraph(const char* movie, const char* wav, const char* avi) {
  Ref<IGraphBuilder> graph;
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph));
  if (FAILED(hr)) return Fail("CoCreateInstance(CLSID_FilterGraph)", hr);

  Ref<IBaseFilter> source, mux;
  hr = AddNew(graph.p, CLSID_VokSource, L"ZMVSRC", &source);
  if (FAILED(hr)) return Fail("adding the Vok source filter", hr);
  Ref<IPin> videoPin;
  hr = FreePin(source.p, PINDIR_OUTPUT, &videoPin);
  if (FAILED(hr)) return Fail("finding the output pin", hr);
  Ref<IVokSource> control;
  hr = videoPin->QueryInterface(IID_IVokSource, reinterpret_cast<void**>(&control));
  if (FAILED(hr)) return Fail("QueryInterface(IID_IVokSource)", hr);
  hr = control->LoadFile(Wide(movie).c_str());
  if (FAILED(hr)) return Fail("LoadFile", hr);
  hr = control->SetMode(2);
  if (FAILED(hr)) return Fail("SetMode", hr);

  hr = AddNew(graph.p, CLSID_AviDest, L"Mux", &mux);
  if (FAILED(hr)) return Fail("adding the AVI Mux", hr);
  auto* sink = new StreamSink(Wide(avi).c_str(), &hr);
  sink->NonDelegatingAddRef();
  Ref<IBaseFilter> writer;
  if (SUCCEEDED(hr)) hr = sink->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&writer));
  sink->NonDelegatingRelease();
  if (SUCCEEDED(hr)) hr = graph->AddFilter(writer.p, L"Writer");
  if (FAILED(hr)) return Fail("adding the file sink", hr);

  // As the converter sets it up: the compatibility index asked for, its answer not judged
  // (Wine 8 does not implement the call). Wine's AVI Mux writes nothing without an
  // interleaving mode, so the one a capture graph uses is set.
  Ref<IConfigAviMux> muxConfig;
  hr = mux->QueryInterface(IID_IConfigAviMux, reinterpret_cast<void**>(&muxConfig));
  if (FAILED(hr)) return Fail("QueryInterface(IID_IConfigAviMux)", hr);
  muxConfig->SetOutputCompatibilityIndex(TRUE);
  Ref<IConfigInterleaving> interleaving;
  hr = mux->QueryInterface(IID_IConfigInterleaving, reinterpret_cast<void**>(&interleaving));
  if (SUCCEEDED(hr)) hr = interleaving->put_Mode(INTERLEAVE_FULL);
  if (FAILED(hr)) return Fail("IConfigInterleaving::put_Mode", hr);

  // The mux's output first: Wine's AVI Mux reconnects the inputs it already has when its
  // output connects, and its input pins hand out no allocator while they reconnect.
  hr = Link(graph.p, mux.p, writer.p);
  if (FAILED(hr)) return Fail("connecting the mux to the writer", hr);
  hr = Link(graph.p, source.p, mux.p);
  if (FAILED(hr)) return Fail("connecting the video to the mux", hr);
  AM_MEDIA_TYPE mt{};
  hr = videoPin->ConnectionMediaType(&mt);
  if (FAILED(hr)) return Fail("ConnectionMediaType", hr);
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const auto* vi = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    const DWORD c = vi->bmiHeader.biCompression;
    std::printf("VIDEO avgtimeperframe=%lld fourcc=%c%c%c%c width=%ld height=%ld subtype=%s\n",
                static_cast<long long>(vi->AvgTimePerFrame), char(c), char(c >> 8), char(c >> 16), char(c >> 24),
                static_cast<long>(vi->bmiHeader.biWidth), static_cast<long>(vi->bmiHeader.biHeight),
                GuidText(mt.subtype).c_str());
  }
  if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);

  Ref<IBaseFilter> reader, parser;
  if (std::string(wav) != "-") {
    hr = AddNew(graph.p, CLSID_AsyncReader, L"AudioSrc", &reader);
    if (FAILED(hr)) return Fail("adding the async reader", hr);
    Ref<IFileSourceFilter> file;
    hr = reader->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(hr)) hr = file->Load(Wide(wav).c_str(), nullptr);
    if (FAILED(hr)) return Fail("IFileSourceFilter::Load", hr);
    hr = AddNew(graph.p, kWaveParser, L"Wave", &parser);
    if (FAILED(hr)) return Fail("adding the WAVE parser", hr);
    hr = Link(graph.p, reader.p, parser.p);
    if (FAILED(hr)) return Fail("connecting the reader to the WAVE parser", hr);
    // Wine 8's AVI Mux refuses audio streams; the video is written all the same.
    hr = Link(graph.p, parser.p, mux.p);
    if (SUCCEEDED(hr))
      std::printf("AUDIO connected\n");
    else
      std::printf("AUDIO refused by the mux 0x%08lX\n", static_cast<unsigned long>(hr));
  }
  Ref<IMediaControl> controlGraph;
  Ref<IMediaEvent> events;
  hr = graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&controlGraph));
  if (SUCCEEDED(hr)) hr = graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
  if (FAILED(hr)) return Fail("the graph's control interfaces", hr);
  hr = controlGraph->Run();
  if (FAILED(hr)) return Fail("IMediaControl::Run", hr);
  long code = 0;
  hr = events->WaitForCompletion(60000, &code);
  controlGraph->Stop();
  sink->Close();
  if (FAILED(hr)) return Fail("IMediaEvent::WaitForCompletion", hr);
  std::printf("EVENT %ld\n", code);
  return 0;
}

// One line a window: "CONTROL class=C text=T rect=l,t,r,b enabled=0|1 visible=0|1", its rect
// in the client coordinates of the top-level window.
BOOL CALLBACK PrintControl(HWND child, LPARAM top) {
  char cls[64] = "", text[256] = "";
  GetClassNameA(child, cls, sizeof cls);
  GetWindowTextA(child, text, sizeof text);
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, reinterpret_cast<HWND>(top), reinterpret_cast<POINT*>(&r), 2);
  std::printf("CONTROL class=%s text=%s rect=%ld,%ld,%ld,%ld enabled=%d visible=%d\n", cls, text, r.left, r.top,
              r.right, r.bottom, IsWindowEnabled(child) ? 1 : 0, IsWindowVisible(child) ? 1 : 0);
  return TRUE;
}

// `close CAPTION`: asks the top-level window titled CAPTION to close (WM_CLOSE).
int CloseWindowTitled(const char* caption) {
  HWND top = FindWindowA(nullptr, caption);
  if (!top) return Fail("FindWindowA", HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  if (!PostMessageA(top, WM_CLOSE, 0, 0)) return Fail("PostMessageA", HRESULT_FROM_WIN32(GetLastError()));
  return 0;
}

// `window CAPTION`: "WINDOW client=WxH origin=X,Y visible=0|1" for the top-level window
// titled CAPTION (its client area's size and place on the screen), then its controls; waits
// up to three minutes for it to be shown.
int PrintWindow(const char* caption) {
  HWND top = nullptr;
  for (int i = 0; i < 1800 && !top; ++i) {
    top = FindWindowA(nullptr, caption);
    if (top && !IsWindowVisible(top)) top = nullptr;
    if (!top) Sleep(100);
  }
  if (!top) return Fail("FindWindowA", HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  RECT client;
  GetClientRect(top, &client);
  POINT origin{0, 0};
  ClientToScreen(top, &origin);
  std::printf("WINDOW client=%ldx%ld origin=%ld,%ld visible=%d\n", client.right, client.bottom, origin.x, origin.y,
              IsWindowVisible(top) ? 1 : 0);
  EnumChildWindows(top, PrintControl, reinterpret_cast<LPARAM>(top));
  return 0;
}

// "TEXT width=W box=B text=...": a Static control's caption measured in its font.
BOOL CALLBACK PrintTextWidth(HWND control, LPARAM) {
  char cls[64] = {}, text[256] = {};
  GetClassNameA(control, cls, sizeof cls);
  if (lstrcmpiA(cls, "Static") != 0 || GetWindowTextA(control, text, sizeof text) == 0) return TRUE;
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(control, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32A(dc, text, lstrlenA(text), &size);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  RECT box;
  GetClientRect(control, &box);
  std::printf("TEXT width=%ld box=%ld text=%s\n", size.cx, box.right, text);
  return TRUE;
}

int PrintTextWidths(const char* caption) {
  HWND top = FindWindowA(nullptr, caption);
  if (!top) return Fail("FindWindowA", HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  EnumChildWindows(top, PrintTextWidth, 0);
  return 0;
}

// The page's site: counts the page's status changes.
class PageSite : public IPropertyPageSite {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
      *ppv = static_cast<IPropertyPageSite*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }  // lives on the stack
  STDMETHODIMP OnStatusChange(DWORD flags) override {
    if (flags & PROPPAGESTATUS_DIRTY) ++dirtyNotices;
    return S_OK;
  }
  STDMETHODIMP GetLocaleID(LCID* id) override {
    if (!id) return E_POINTER;
    *id = 0x0409;
    return S_OK;
  }
  STDMETHODIMP GetPageContainer(IUnknown** unknown) override {
    if (unknown) *unknown = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }
  ULONG refs = 1;
  int dirtyNotices = 0;
};

// `page MOVIE`: "PAGES {clsid}..." the pin offers, "PAGEINFO title=T size=WxH", "DIALOG
// size=WxH" of the dialog shown, "FIELD id=N class=C text=T rect=..." for each of its controls, "DIRTY 0|1" after the
// movie's path was typed (with the site's notices), "APPLY 0xHR", "LOADED 0|1" (the pin has a movie), "CLEAN 0|1" after
// the apply.
int ShowPage(const char* movie) {
  Ref<IBaseFilter> source;
  HRESULT hr = CoCreateInstance(CLSID_VokSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&source));
  if (FAILED(hr)) return Fail("CoCreateInstance(CLSID_VokSource)", hr);
  Ref<IPin> pin;
  hr = FreePin(source.p, PINDIR_OUTPUT, &pin);
  if (FAILED(hr)) return Fail("finding the output pin", hr);
  Ref<ISpecifyPropertyPages> specify;
  hr = pin->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify));
  if (FAILED(hr)) return Fail("QueryInterface(IID_ISpecifyPropertyPages)", hr);
  CAUUID pages{};
  hr = specify->GetPages(&pages);
  if (FAILED(hr)) return Fail("GetPages", hr);
  std::printf("PAGES");
  for (ULONG i = 0; i < pages.cElems; ++i) std::printf(" %s", GuidText(pages.pElems[i]).c_str());
  std::printf("\n");
  CoTaskMemFree(pages.pElems);

  Ref<IPropertyPage> page;
  hr = CoCreateInstance(CLSID_VokSourcePropertyPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                        reinterpret_cast<void**>(&page));
  if (FAILED(hr)) return Fail("CoCreateInstance(CLSID_VokSourcePropertyPage)", hr);
  PROPPAGEINFO info{};
  info.cb = sizeof info;
  hr = page->GetPageInfo(&info);
  if (FAILED(hr)) return Fail("GetPageInfo", hr);
  std::printf("PAGEINFO title=%s size=%ldx%ld\n", info.pszTitle ? Narrow(info.pszTitle).c_str() : "", info.size.cx,
              info.size.cy);
  CoTaskMemFree(info.pszTitle);

  const HWND frame = CreateWindowExA(0, "STATIC", "Page frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 200,
                                     nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  if (!frame) return Fail("CreateWindowExA", HRESULT_FROM_WIN32(GetLastError()));
  PageSite site;
  IUnknown* object = pin.p;
  hr = page->SetPageSite(&site);
  if (SUCCEEDED(hr)) hr = page->SetObjects(1, &object);
  RECT place{0, 0, info.size.cx, info.size.cy};
  if (SUCCEEDED(hr)) hr = page->Activate(frame, &place, FALSE);
  if (FAILED(hr)) return Fail("showing the page", hr);

  const HWND dialog = GetWindow(frame, GW_CHILD);
  RECT shown{};
  if (dialog) GetWindowRect(dialog, &shown);
  std::printf("DIALOG size=%ldx%ld\n", shown.right - shown.left, shown.bottom - shown.top);
  for (HWND c = dialog ? GetWindow(dialog, GW_CHILD) : nullptr; c; c = GetWindow(c, GW_HWNDNEXT)) {
    char cls[64] = "", text[128] = "";
    GetClassNameA(c, cls, sizeof cls);
    GetWindowTextA(c, text, sizeof text);
    RECT r;
    GetWindowRect(c, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    std::printf("FIELD id=%d class=%s text=%s rect=%ld,%ld,%ld,%ld\n", GetDlgCtrlID(c), cls, text, r.left, r.top,
                r.right, r.bottom);
  }
  const HWND field = dialog ? GetDlgItem(dialog, 1007) : nullptr;
  if (!field) return Fail("the page's path field", E_FAIL);
  SetWindowTextA(field, movie);  // a change of the field's text, as typing makes
  std::printf("DIRTY %d notices=%d\n", page->IsPageDirty() == S_OK ? 1 : 0, site.dirtyNotices);
  hr = page->Apply();
  std::printf("APPLY 0x%08lX\n", static_cast<unsigned long>(hr));
  Ref<IVokSource> control;
  LONG kind = -1;
  const bool loaded = SUCCEEDED(pin->QueryInterface(IID_IVokSource, reinterpret_cast<void**>(&control))) &&
                      SUCCEEDED(control->GetAudioKind(&kind));
  std::printf("LOADED %d\n", loaded ? 1 : 0);
  std::printf("CLEAN %d\n", page->IsPageDirty() == S_FALSE ? 1 : 0);
  page->Deactivate();
  page->SetObjects(0, nullptr);
  page->SetPageSite(nullptr);
  DestroyWindow(frame);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: wineprobe filters MERIT | version FILE | manifest FILE | texts CAPTION | close CAPTION | "
                 "graph MOVIE WAV|- "
                 "AVI | window "
                 "CAPTION | page MOVIE\n");
    return 1;
  }
  const std::string what = argv[1];
  if (what == "version" && argc == 3) return PrintVersion(argv[2]);
  if (what == "close" && argc == 3) return CloseWindowTitled(argv[2]);
  if (what == "texts" && argc == 3) {
    const int status = PrintTextWidths(argv[2]);
    std::fflush(stdout);
    return status;
  }
  if (what == "manifest" && argc == 3) {
    const int status = PrintManifest(argv[2]);
    std::fflush(stdout);
    return status;
  }
  if (what == "window" && argc == 3) {
    const int status = PrintWindow(argv[2]);
    std::fflush(stdout);
    return status;
  }
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return Fail("CoInitializeEx", hr);
  int status = 1;
  if (what == "filters" && argc == 3)
    status = ListFilters(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 0)));
  else if (what == "page" && argc == 3)
    status = ShowPage(argv[2]);
  else if (what == "graph" && argc == 5)
    status = RunGraph(argv[2], argv[3], argv[4]);
  else
    std::fprintf(stderr, "unknown probe %s\n", argv[1]);
  CoUninitialize();
  std::fflush(stdout);
  return status;
}
