// The WAVE parser: the RIFF walk, the filter and its two pins.
#include "wave_parser.h"

#include <algorithm>
#include <new>

namespace plat::media {
namespace {

// Turns a WAVE file, pulled through an IAsyncReader, into timed audio samples. When the input pin
// connects, it keeps the reader in the filter and runs ParseWave, which walks the chunks, checks
// the format and fills the shared layout. The output pin builds its media type, buffer size and
// samples from that layout, and m_parsed keeps it from offering a type before the layout is
// complete. While streaming, the worker thread calls FillBuffer, which reads the data chunk block
// by block through the same reader, so the reader and the layout must outlive the worker.
constexpr size_t kWaveFormatBytes = sizeof(WAVEFORMATEX);  // 18
constexpr LONG kMaxBlockBytes = 1 << 20;
constexpr WORD kFormatPcm = 1;             // WAVE_FORMAT_PCM
constexpr WORD kMaxChannels = 64;          // more than any player lays out
constexpr DWORD kMaxSampleRate = 1000000;  // 1 MHz, past every audio rate in use

uint32_t Le32(const BYTE* p) {
  // The top byte is widened before the shift; as an int, a value of 0x80 or more shifted by 24
  // would run into the sign bit.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const BYTE* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
bool IsTag(const BYTE* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

bool Fail(WaveError* error, HRESULT code, std::string message, LONGLONG offset) {
  error->code = code;
  error->message = std::move(message);
  error->offset = offset;
  return false;
}

bool Invalid(WaveError* error, std::string message, LONGLONG offset) {
  return Fail(error, VFW_E_INVALID_FILE_FORMAT, std::move(message) + " at offset " + std::to_string(offset), offset);
}

std::string TagText(const BYTE* p) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += (p[i] >= 0x20 && p[i] < 0x7F) ? static_cast<char>(p[i]) : '?';
  return s;
}

// The fmt chunk's body (`size` bytes declared at `body`) into the format block.
bool ReadFormat(const ReadAt& read, LONGLONG fileLength, LONGLONG body, uint32_t size, std::vector<BYTE>* format,
                WaveError* error) {
  if (size < 16) return Invalid(error, "fmt chunk shorter than 16 bytes", body);
  // What a fmt chunk can carry: the record and at most 65535 extra bytes.
  const LONGLONG wanted = std::min<LONGLONG>(size, kWaveFormatBytes + 0xFFFF);
  // Checked before the buffer is allocated. The cap above is 18 + 65535 = 65553 bytes, so a
  // declared size near 4 GB costs no more than that.
  if (fileLength - body < wanted) return Invalid(error, "fmt chunk cut short by the end of the file", body);
  std::vector<BYTE> bytes(static_cast<size_t>(wanted));
  if (!read(body, static_cast<LONG>(wanted), bytes.data())) return Invalid(error, "fmt chunk unreadable", body);
  uint16_t cbSize = 0;
  // A chunk of 16 or 17 bytes has no whole cbSize field, so cbSize stays 0.
  if (size >= kWaveFormatBytes) {
    cbSize = Le16(bytes.data() + 16);
    // This check also keeps the copy of the extra bytes within the buffer, because 18 + cbSize
    // then cannot exceed the bytes read. For example, a chunk of 18 bytes with a cbSize of 22
    // would need 40 and is refused.
    if (kWaveFormatBytes + cbSize > size) {
      return Invalid(error,
                     "fmt chunk of " + std::to_string(size) + " bytes shorter than its cbSize of " +
                         std::to_string(cbSize) + " needs",
                     body);
    }
  }
  // The block is 18 + cbSize bytes whatever the chunk's size: a 16-byte chunk gains a cbSize of 0,
  // and bytes past the declared extra ones are dropped. It can therefore be read as a
  // WAVEFORMATEX.
  format->assign(kWaveFormatBytes + cbSize, 0);
  std::memcpy(format->data(), bytes.data(), 16);
  (*format)[16] = static_cast<BYTE>(cbSize);
  (*format)[17] = static_cast<BYTE>(cbSize >> 8);
  if (cbSize) std::memcpy(format->data() + kWaveFormatBytes, bytes.data() + kWaveFormatBytes, cbSize);
  return true;
}

}  // namespace

// Fills layout and returns true, or fills error and returns false; after a failure layout may be
// partly filled. The first fmt and the first data chunk count, in either order, and the format
// values are checked after the walk.
bool ParseWave(const ReadAt& read, LONGLONG fileLength, WaveLayout* layout, WaveError* error) {
  *layout = WaveLayout{};
  *error = WaveError{};
  BYTE header[12];
  if (fileLength < 12 || !read(0, 12, header)) {
    return Invalid(error, "file of " + std::to_string(fileLength) + " bytes too short for a RIFF header", 0);
  }
  if (!IsTag(header, "RIFF")) return Invalid(error, "no RIFF header", 0);
  if (!IsTag(header + 8, "WAVE")) return Invalid(error, "RIFF form '" + TagText(header + 8) + "' is not WAVE", 8);

  bool haveFormat = false, haveData = false;
  LONGLONG formatBody = 0;
  LONGLONG pos = 12;
  // Chunks are walked to the end of the file, whatever the RIFF size says (writers often get
  // it wrong); sizes are unsigned 32-bit, so the walk always moves forward.
  while (!(haveFormat && haveData) && fileLength - pos >= 8) {
    BYTE chunk[8];
    if (!read(pos, 8, chunk)) return Invalid(error, "chunk header unreadable", pos);
    const uint32_t size = Le32(chunk + 4);
    const LONGLONG body = pos + 8;
    if (!haveFormat && IsTag(chunk, "fmt ")) {
      if (!ReadFormat(read, fileLength, body, size, &layout->format, error)) return false;
      haveFormat = true;
      formatBody = body;
    } else if (!haveData && IsTag(chunk, "data")) {
      layout->dataStart = body;
      layout->declaredLength = size;
      // The header may promise more than the file holds; dataLength is limited to the bytes
      // present, while declaredLength keeps the header's number.
      layout->dataLength = std::min<LONGLONG>(size, fileLength - body);
      haveData = true;
    }
    // Odd-sized chunks are followed by a pad byte: a chunk at 12 with size 5 has its body at 20
    // and the next chunk at 26.
    pos = body + size + (size & 1);
  }
  if (!haveFormat) return Invalid(error, "no fmt chunk before the end of the file", fileLength);
  if (!haveData) return Invalid(error, "no data chunk before the end of the file", fileLength);
  const WAVEFORMATEX& wfx = layout->Format();
  // Format errors point at the field's own place in the file, here 12 bytes into the fmt body.
  if (wfx.nBlockAlign == 0) return Invalid(error, "nBlockAlign of 0 in the fmt chunk", formatBody + 12);
  // FillBuffer divides by this value to get its sample times, so 0 must not get through.
  if (wfx.nAvgBytesPerSec == 0) return Invalid(error, "nAvgBytesPerSec of 0 in the fmt chunk", formatBody + 8);
  // Formats no reader plays: the AVI file would carry them to every player.
  if (wfx.nChannels == 0 || wfx.nChannels > kMaxChannels)
    return Invalid(error, "nChannels of " + std::to_string(wfx.nChannels) + " in the fmt chunk", formatBody + 2);
  if (wfx.nSamplesPerSec == 0 || wfx.nSamplesPerSec > kMaxSampleRate)
    return Invalid(error, "nSamplesPerSec of " + std::to_string(wfx.nSamplesPerSec) + " in the fmt chunk",
                   formatBody + 4);
  if (wfx.wFormatTag == kFormatPcm) {
    if (wfx.wBitsPerSample == 0 || wfx.wBitsPerSample > 32)
      return Invalid(error, "wBitsPerSample of " + std::to_string(wfx.wBitsPerSample) + " for PCM in the fmt chunk",
                     formatBody + 14);
    // Bits are rounded up to whole bytes: 2 channels of 12 bits take 2 * 2 = 4 bytes, and at 44100
    // Hz nAvgBytesPerSec must then be 176400.
    const uint32_t align = wfx.nChannels * ((wfx.wBitsPerSample + 7u) / 8u);
    if (wfx.nBlockAlign != align)
      return Invalid(error,
                     "nBlockAlign of " + std::to_string(wfx.nBlockAlign) + " for PCM of " +
                         std::to_string(wfx.nChannels) + " channels of " + std::to_string(wfx.wBitsPerSample) +
                         " bits (" + std::to_string(align) + " expected) in the fmt chunk",
                     formatBody + 12);
    if (static_cast<uint64_t>(wfx.nAvgBytesPerSec) != static_cast<uint64_t>(wfx.nSamplesPerSec) * align)
      return Invalid(error,
                     "nAvgBytesPerSec of " + std::to_string(wfx.nAvgBytesPerSec) + " for PCM at " +
                         std::to_string(wfx.nSamplesPerSec) + " Hz in blocks of " + std::to_string(align) +
                         " bytes in the fmt chunk",
                     formatBody + 8);
  }
  return true;
}

// About a quarter of a second, capped at kMaxBlockBytes and rounded down to whole blocks, but
// never less than one block. At 44100 bytes a second with a block of 2, 11025 becomes 11024.
LONG WaveBlockBytes(const WAVEFORMATEX& wfx) {
  const LONG align = std::max<LONG>(1, wfx.nBlockAlign);
  const LONGLONG quarter = std::min<LONGLONG>(wfx.nAvgBytesPerSec / 4, kMaxBlockBytes);
  return static_cast<LONG>(std::max<LONGLONG>(align, quarter / align * align));
}

}  // namespace plat::media

namespace {

constexpr LONGLONG kUnitsPerSecond = 10000000;  // REFERENCE_TIME counts 100 ns

const AMOVIESETUP_MEDIATYPE kInputTypes = {&MEDIATYPE_Stream, &MEDIASUBTYPE_WAVE};
const AMOVIESETUP_MEDIATYPE kOutputTypes = {&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kInputTypes},
    {const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kOutputTypes},
};

}  // namespace

const AMOVIESETUP_FILTER sudWaveParser = {&CLSID_WAVEParser, L"Wave Parser", MERIT_UNLIKELY, 2, kPins};

// --- input pin -------------------------------------------------------------------------------------

class CWaveParserInputPin : public CBasePin {
 public:
  CWaveParserInputPin(CWaveParser* parser, HRESULT* phr)
      : CBasePin(NAME("WAVE parser input"), parser, parser->pStateLock(), phr, L"Input", PINDIR_INPUT),
        m_parser(parser) {}

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return *pmt->Type() == MEDIATYPE_Stream && *pmt->Subtype() == MEDIASUBTYPE_WAVE ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  // The upstream pin must let the parser pull.
  HRESULT CheckConnect(IPin* pPin) override {
    HRESULT hr = CBasePin::CheckConnect(pPin);
    if (FAILED(hr)) return hr;
    IAsyncReader* reader = nullptr;
    if (FAILED(pPin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))) || !reader) {
      return VFW_E_NO_TRANSPORT;
    }
    // Takes the place of a reader kept from an earlier check, so the filter holds one reference at
    // a time; BreakConnect gives it back.
    if (m_parser->m_reader) m_parser->m_reader->Release();
    m_parser->m_reader = reader;
    return S_OK;
  }

  // Reads the layout; a file that is not a WAVE file the parser can stream refuses.
  HRESULT CompleteConnect(IPin*) override {
    IAsyncReader* reader = m_parser->m_reader;
    LONGLONG total = 0, available = 0;
    HRESULT hr = reader->Length(&total, &available);
    if (FAILED(hr)) {
      m_parser->m_lastError = {hr, "the source cannot tell the file's length", 0};
      return hr;
    }
    // SyncRead can succeed with S_FALSE after a short read, so S_OK alone counts as having all n
    // bytes.
    auto read = [reader](LONGLONG offset, LONG n, BYTE* out) { return reader->SyncRead(offset, n, out) == S_OK; };
    plat::media::WaveError error;
    if (!plat::media::ParseWave(read, available, &m_parser->m_layout, &error)) {
      m_parser->m_lastError = error;
      return error.code;
    }
    m_parser->m_lastError = {};
    m_parser->m_parsed = true;
    // The output pin, index 1, now has a type to offer; the new version number tells enumerators
    // made earlier that they are out of date.
    m_parser->GetPin(1)->IncrementTypeVersion();
    return S_OK;
  }

  // m_lastError is left alone, so the reason for a refused connection can still be read
  // afterwards. The old layout stays too, but with m_parsed false the output pin does not offer
  // it.
  HRESULT BreakConnect() override {
    if (m_parser->m_reader) m_parser->m_reader->Release();
    m_parser->m_reader = nullptr;
    m_parser->m_parsed = false;
    return S_OK;
  }

  STDMETHODIMP BeginFlush() override { return S_OK; }
  STDMETHODIMP EndFlush() override { return S_OK; }

 private:
  CWaveParser* m_parser;
};

// --- output pin ------------------------------------------------------------------------------------

class CWaveParserOutputPin : public CSourceStream {
 public:
  CWaveParserOutputPin(CWaveParser* parser, HRESULT* phr)
      : CSourceStream(NAME("WAVE parser output"), phr, parser, L"Output"), m_parser(parser) {}

  ~CWaveParserOutputPin() override = default;

  HRESULT GetMediaType(CMediaType* pmt) override {
    CAutoLock lock(m_pLock);
    if (!m_parser->m_parsed) return VFW_E_NOT_CONNECTED;
    const plat::media::WaveLayout& layout = m_parser->m_layout;
    const WAVEFORMATEX& wfx = layout.Format();
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Audio);
    const GUID subtype = MediaSubtypeFromFourCC(wfx.wFormatTag);
    pmt->SetSubtype(&subtype);
    pmt->SetFormatType(&FORMAT_WaveFormatEx);
    pmt->SetTemporalCompression(FALSE);
    pmt->SetSampleSize(wfx.nBlockAlign);
    if (!pmt->SetFormat(layout.format.data(), static_cast<ULONG>(layout.format.size()))) return E_OUTOFMEMORY;
    return S_OK;
  }
  using CSourceStream::GetMediaType;

  // Nothing to offer until the input knows the format.
  HRESULT CheckConnect(IPin* pPin) override {
    if (!m_parser->m_parsed) return VFW_E_NOT_CONNECTED;
    return CSourceStream::CheckConnect(pPin);
  }

  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override {
    CAutoLock lock(m_pLock);
    if (!m_parser->m_parsed) return VFW_E_NOT_CONNECTED;
    const LONG block = plat::media::WaveBlockBytes(m_parser->m_layout.Format());
    // Four buffers of a quarter second make about one second of audio; a downstream pin that asked
    // for more keeps its larger numbers.
    pRequest->cBuffers = std::max<LONG>(pRequest->cBuffers, 4);
    pRequest->cbBuffer = std::max<LONG>(pRequest->cbBuffer, block);
    if (pRequest->cbAlign <= 0) pRequest->cbAlign = 1;
    ALLOCATOR_PROPERTIES granted{};
    HRESULT hr = pAlloc->SetProperties(pRequest, &granted);
    if (FAILED(hr)) return hr;
    return granted.cBuffers >= 1 && granted.cbBuffer >= block ? S_OK : E_FAIL;
  }

  HRESULT OnThreadStartPlay() override {
    // Streaming begins at the first data byte whenever the worker starts, so a restart after a
    // stop does not go on from the old position.
    m_position = m_parser->m_layout.dataStart;
    m_first = true;
    return S_OK;
  }

  HRESULT FillBuffer(IMediaSample* pSample) override {
    const plat::media::WaveLayout& layout = m_parser->m_layout;
    IAsyncReader* reader = m_parser->m_reader;
    if (!reader) return E_UNEXPECTED;
    const LONGLONG end = layout.dataStart + layout.dataLength;
    if (m_position >= end) return S_FALSE;
    const LONG block = plat::media::WaveBlockBytes(layout.Format());
    // The last sample takes what is left: with a block of 11024 and 20000 data bytes, the samples
    // hold 11024 and 8976.
    const LONG n = static_cast<LONG>(std::min<LONGLONG>({block, end - m_position, pSample->GetSize()}));
    if (n <= 0) return E_UNEXPECTED;
    BYTE* buffer = nullptr;
    HRESULT hr = pSample->GetPointer(&buffer);
    if (FAILED(hr)) return hr;
    hr = reader->SyncRead(m_position, n, buffer);
    if (FAILED(hr)) return hr;
    // The file shrank since the connection: what is left of it is unknown, so the stream ends.
    if (hr != S_OK) return S_FALSE;
    const LONGLONG avg = layout.Format().nAvgBytesPerSec;
    const LONGLONG offset = m_position - layout.dataStart;
    // Times come from the byte offset, not from adding up durations, so rounding does not build up
    // and a sample's stop equals the next one's start. At 44100 bytes a second, the first 11024
    // bytes end at 2499773. The product fits in 64 bits, since dataLength is below 2^32.
    REFERENCE_TIME start = offset * kUnitsPerSecond / avg;
    REFERENCE_TIME stop = (offset + n) * kUnitsPerSecond / avg;
    pSample->SetActualDataLength(n);
    pSample->SetTime(&start, &stop);
    pSample->SetSyncPoint(TRUE);
    pSample->SetPreroll(FALSE);
    pSample->SetDiscontinuity(m_first ? TRUE : FALSE);
    m_first = false;
    m_position += n;
    return S_OK;
  }

 private:
  CWaveParser* m_parser;
  // The worker thread's alone.
  LONGLONG m_position = 0;
  bool m_first = true;
};

// --- filter --------------------------------------------------------------------------------------

CWaveParser::CWaveParser(LPUNKNOWN pUnk, HRESULT* phr) : CSource(NAME("WAVE parser"), pUnk, CLSID_WAVEParser, phr) {
  CAutoLock lock(&m_cStateLock);
  // The input pin is not part of the CSource pin list, so the filter deletes it itself. The output
  // pin adds itself to that list and is deleted with it.
  m_input = new (std::nothrow) CWaveParserInputPin(this, phr);
  auto* output = new (std::nothrow) CWaveParserOutputPin(this, phr);
  if ((!m_input || !output) && phr) *phr = E_OUTOFMEMORY;
}

CWaveParser::~CWaveParser() {
  // A filter released while streaming: the worker reads m_reader and m_layout, so it ends first.
  Stop();
  delete m_input;
  if (m_reader) m_reader->Release();
}

CUnknown* WINAPI CWaveParser::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  auto* parser = new (std::nothrow) CWaveParser(pUnk, phr);
  if (!parser && phr) *phr = E_OUTOFMEMORY;
  return parser;
}

int CWaveParser::GetPinCount() { return (m_input ? 1 : 0) + CSource::GetPinCount(); }

CBasePin* CWaveParser::GetPin(int n) {
  if (!m_input) return CSource::GetPin(n);
  // Index 0 is the input and the rest shift by one: GetPin(1) is pin 0 of CSource.
  return n == 0 ? m_input : CSource::GetPin(n - 1);
}

plat::media::WaveError CWaveParser::LastError() {
  // The error is copied out under the state lock, so the caller gets a code, message and offset
  // that belong together.
  CAutoLock lock(&m_cStateLock);
  return m_lastError;
}
