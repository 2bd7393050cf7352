// The graph tests' fixture and helpers.
#include "graph_test_support.h"

#include "vok_source.h"

namespace graph_test {

// A failed ASSERT here returns from SetUp and the test body is skipped, but gtest still runs
// TearDown, which therefore has to cope with pointers that were never filled.
void GraphFixture::SetUp() {
  CoInitialize(nullptr);
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                             IID_IGraphBuilder, graph.OutVoid()),
            S_OK);
  // Control and events are further interfaces of the same graph object, so running and waiting act
  // on the filters added through graph.
  ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, control.OutVoid()), S_OK);
  ASSERT_EQ(graph->QueryInterface(IID_IMediaEventEx, events.OutVoid()), S_OK);
}

// The order matters: the graph is stopped while its interfaces are still held, they are released
// before the library whose code a filter may run is unloaded, and COM is closed last because the
// releases still need it.
void GraphFixture::TearDown() {
  if (control) control->Stop();
  events.Reset();
  control.Reset();
  graph.Reset();
  if (m_vok) FreeLibrary(m_vok);
  CoUninitialize();
}

bool GraphFixture::RegisterVokSource() {
  const std::string path = testing_support::BinDir() + "/tsvoksrc.ax";
  if (!testing_support::Exists(path)) return false;
  // The handle is kept, so a second call reuses it and the single FreeLibrary in TearDown balances
  // the single load.
  if (!m_vok) m_vok = LoadLibraryA(path.c_str());
  if (!m_vok) return false;
  auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(m_vok, "DllRegisterServer"));
  return reg && reg() == S_OK;
}

// Uses EXPECT because gtest's fatal assertions need a function returning void. A file that fails
// to load is recorded as a failure, yet the filter is still returned.
ComPtr<IBaseFilter> GraphFixture::AddVokSource(const std::string& path) {
  ComPtr<IBaseFilter> source;
  EXPECT_EQ(CoCreateInstance(CLSID_VokSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.OutVoid()), S_OK);
  if (!source) return source;
  EXPECT_EQ(graph->AddFilter(source.Get(), L"ZMVSRC"), S_OK);
  ComPtr<IPin> out = FirstPin(source.Get(), PINDIR_OUTPUT);
  ComPtr<IVokSource> vok;
  EXPECT_EQ(out->QueryInterface(IID_IVokSource, vok.OutVoid()), S_OK);
  if (vok) {
    EXPECT_EQ(vok->LoadFile(Wide(path).c_str()), S_OK);
  }
  return source;
}

LONG GraphFixture::WaitForEnd() {
  LONG code = 0;
  // On a timeout code normally stays 0, which differs from EC_COMPLETE (1), so callers comparing
  // the result fail as well.
  EXPECT_EQ(events->WaitForCompletion(60000, &code), S_OK);
  return code;
}

std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  // Lowest byte first: 1000 (0x3E8) becomes E8 03 00 00.
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

std::string Le16(uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; }

std::string ChunkWithSize(const std::string& id, uint32_t size, const std::string& body) {
  std::string c = id.substr(0, 4) + Le32(size) + body;
  // The pad byte follows the real body length, not the declared size, and is not counted in
  // either: "INFOa" has size 5 but its chunk takes 8 + 5 + 1 = 14 bytes.
  if (body.size() % 2) c += '\0';
  return c;
}

std::string Chunk(const std::string& id, const std::string& body) {
  return ChunkWithSize(id, static_cast<uint32_t>(body.size()), body);
}

std::string Riff(const std::string& chunks) {
  // The 4 counts the "WAVE" tag, so the size is the file's length less 8.
  return "RIFF" + Le32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

std::string WaveFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avgBytes, uint16_t align,
                       uint16_t bits) {
  return Le16(tag) + Le16(channels) + Le32(rate) + Le32(avgBytes) + Le16(align) + Le16(bits);
}

// A linear congruential generator with wrapping unsigned arithmetic. The same seed gives the same
// bytes, and a shorter pattern is a prefix of a longer one.
std::string Pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23, since the low bits of such a generator repeat after short periods.
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION dir) {
  std::vector<ComPtr<IPin>> pins = plat::media::FilterPins(filter, dir);
  return pins.empty() ? ComPtr<IPin>() : pins.front();
}

std::vector<CLSID> FilterClasses(IFilterGraph* graph) {
  std::vector<CLSID> classes;
  ComPtr<IEnumFilters> e;
  if (FAILED(graph->EnumFilters(e.Out()))) return classes;
  IBaseFilter* f = nullptr;
  ULONG fetched = 0;
  while (e->Next(1, &f, &fetched) == S_OK && fetched == 1) {
    CLSID clsid{};
    f->GetClassID(&clsid);
    classes.push_back(clsid);
    // Next hands over a reference with each filter, so it is given back before f is overwritten.
    f->Release();
  }
  return classes;
}

std::wstring FilterName(IBaseFilter* filter) {
  FILTER_INFO info{};
  if (FAILED(filter->QueryFilterInfo(&info))) return L"";
  // QueryFilterInfo adds a reference to the graph it reports; kept, it would leak the graph.
  if (info.pGraph) info.pGraph->Release();
  return info.achName;
}

std::wstring Wide(const std::string& s) { return plat::Widen(s); }

}  // namespace graph_test
