// The WAVE parser (CLSID_WAVEParser): turns a RIFF WAVE file read through IAsyncReader into
// timed audio samples. Intelligent connect inserts it between a file source whose subtype is
// MEDIASUBTYPE_WAVE and whatever takes audio (the AVI multiplexer); it is registered in the
// filter mapper for that input type (sudWaveParser).
//
// Pins: "Input" (pull model: it takes MEDIATYPE_Stream / MEDIASUBTYPE_WAVE from a pin that
// answers IAsyncReader) and "Output". Connecting the input reads and checks the file's layout
// (ParseWave below); a file that fails the checks refuses the connection with
// VFW_E_INVALID_FILE_FORMAT, and LastError() keeps the reason ("fmt chunk shorter than 16
// bytes at offset 20"). Once the input is connected, the output offers one type:
//   MEDIATYPE_Audio, the subtype whose first field is the format tag (the FOURCC pattern),
//   FORMAT_WaveFormatEx with the fmt chunk as the WAVEFORMATEX (its cbSize and extra bytes
//   kept; a 16-byte fmt chunk gets cbSize 0), fixed-size samples of nBlockAlign bytes.
// Any format tag passes, unchanged.
//
// Streaming: the output's worker thread (CSourceStream) reads the data chunk in blocks of a
// quarter of a second (whole nBlockAlign blocks, at least one, at most 1 MiB) and delivers each
// as it is, timed from nAvgBytesPerSec: a block at byte b of the data, n bytes long, runs from
// b x 10^7 / nAvgBytesPerSec to (b + n) x 10^7 / nAvgBytesPerSec. Every sample is a sync point;
// the first of each run is a discontinuity. After the last byte, end-of-stream. A data chunk
// that claims more bytes than the file holds delivers what the file holds. Each start of the
// worker loop (a run after a stop) begins again at the first byte.
//
// Threads: connection and state changes on the application thread under the filter's state
// lock; the worker reads through IAsyncReader::SyncRead and never takes the state lock.
#pragma once

#include <string>
#include <vector>

#include "content_check.h"
#include "streams.h"

namespace plat::media {

// Why a file is not a WAVE file the parser can stream, and where it went wrong.
struct WaveError {
  HRESULT code = S_OK;  // VFW_E_INVALID_FILE_FORMAT, or the reader's failure
  std::string message;  // empty when there is no error
  LONGLONG offset = 0;  // byte offset in the file the message speaks of
};

struct WaveLayout {
  std::vector<BYTE> format;     // WAVEFORMATEX (18 bytes, cbSize set) and cbSize extra bytes
  LONGLONG dataStart = 0;       // first byte of the data chunk's samples
  LONGLONG dataLength = 0;      // bytes of samples the file holds
  LONGLONG declaredLength = 0;  // what the data chunk's header says
  const WAVEFORMATEX& Format() const { return *reinterpret_cast<const WAVEFORMATEX*>(format.data()); }
};

// Reads the RIFF header and walks the chunks (any order, odd sizes followed by a pad byte)
// until both "fmt " and "data" are found. Refused: a file without the RIFF/WAVE header, a fmt
// chunk shorter than 16 bytes or shorter than its cbSize asks for, a file with no fmt or no data
// chunk, and formats no reader can play: nBlockAlign or nAvgBytesPerSec of 0, no channel or
// more than 64, a rate of 0 or above 1 MHz, and for PCM (tag 1) a sample width of 0 or above
// 32 bits, a block align other than channels x bytes per sample, or a byte rate other than
// rate x block align. True with `layout` filled, or false with `error`.
bool ParseWave(const ReadAt& read, LONGLONG fileLength, WaveLayout* layout, WaveError* error);

// The bytes in one sample for this format: a quarter of a second in whole blocks (at least
// one block, at most 1 MiB unless one block is larger).
LONG WaveBlockBytes(const WAVEFORMATEX& wfx);

}  // namespace plat::media

// The parser's filter-registry entry: input MEDIATYPE_Stream / MEDIASUBTYPE_WAVE, output
// MEDIATYPE_Audio, merit MERIT_UNLIKELY (above MERIT_DO_NOT_USE, so intelligent connect uses it).
extern const AMOVIESETUP_FILTER sudWaveParser;

class CWaveParserInputPin;
class CWaveParserOutputPin;

class CWaveParser : public CSource {
 public:
  // For the media module's class table.
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  ~CWaveParser() override;

  // "Input" (0), then "Output" (1).
  int GetPinCount() override;
  CBasePin* GetPin(int n) override;

  // The reason the input's last connection was refused; code S_OK when it was not.
  plat::media::WaveError LastError();

 private:
  friend class CWaveParserInputPin;
  friend class CWaveParserOutputPin;
  CWaveParser(LPUNKNOWN pUnk, HRESULT* phr);

  CWaveParserInputPin* m_input = nullptr;
  // Set while the input is connected (under the state lock); the worker reads them while
  // streaming, when no connection can change.
  IAsyncReader* m_reader = nullptr;  // reference held
  bool m_parsed = false;
  plat::media::WaveLayout m_layout;
  plat::media::WaveError m_lastError;
};
