// What the graph tests share: a fixture with a fresh prefix (whose creation registers the media
// module), COM on the test's thread and a graph manager made through the registry; the
// system's source filter registered from the build; RIFF WAVE files built chunk by chunk; small
// questions about pins and graphs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph_helpers.h"
#include "streams.h"
#include "testsupport.h"

namespace graph_test {

using plat::media::ComPtr;

class GraphFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Registers tsvoksrc.ax from the build's bin folder (LoadLibraryA + DllRegisterServer);
  // true when that succeeded.
  bool RegisterVokSource();
  // A Vok source filter with the movie at `path` loaded, in the graph as "ZMVSRC".
  ComPtr<IBaseFilter> AddVokSource(const std::string& path);
  // Waits for the end of the run, at most a minute (a hang fails the test instead of the run).
  LONG WaitForEnd();

  testing_support::TempPrefix prefix;
  testing_support::TempDir dir;
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;

 private:
  HMODULE m_vok = nullptr;
};

// --- RIFF ---------------------------------------------------------------------------------------
std::string Le32(uint32_t v);
std::string Le16(uint16_t v);
// A chunk: id, size (the body's, unless given), body and the pad byte of an odd body.
std::string Chunk(const std::string& id, const std::string& body);
std::string ChunkWithSize(const std::string& id, uint32_t size, const std::string& body);
// "RIFF" <size of what follows> "WAVE" and the chunks.
std::string Riff(const std::string& chunks);
// The first 16 bytes of a WAVEFORMATEX.
std::string WaveFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avgBytes, uint16_t align,
                       uint16_t bits);
// Bytes that differ from position to position.
std::string Pattern(size_t n, uint32_t seed = 1);

// --- pins and graphs ----------------------------------------------------------------------------
ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION dir);
std::vector<CLSID> FilterClasses(IFilterGraph* graph);
std::wstring FilterName(IBaseFilter* filter);
std::wstring Wide(const std::string& s);
// The bytes of every recorded sample, one after the other.
template <class Samples>
std::string Concatenated(const Samples& samples) {
  std::string all;
  for (const auto& s : samples) all.append(s.bytes.begin(), s.bytes.end());
  return all;
}

}  // namespace graph_test
