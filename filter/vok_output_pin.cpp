#include "vok_output_pin.h"

#include <climits>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr DWORD kFourccVok0 = MAKEFOURCC('V', 'O', 'K', '0');
constexpr DWORD kFourccVok1 = MAKEFOURCC('V', 'O', 'K', '1');
constexpr REFERENCE_TIME kUnitsPerMs = 10000;
constexpr DWORD kPacingMs = 5;  // after every frame: at most 200 frames per second of wall time

// 64-bit two's-complement arithmetic that wraps instead of overflowing: times of absurd
// movies (huge negative durations, huge late notices) stay defined.
REFERENCE_TIME Wrapping64(uint64_t v) { return static_cast<REFERENCE_TIME>(v); }

// The narrow (ANSI code page) form of a wide path; false when it cannot be converted.
bool Narrow(LPCWSTR path, std::string& out) {
  const int size = WideCharToMultiByte(CP_ACP, 0, path, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return false;
  out.assign(static_cast<size_t>(size), '\0');
  if (WideCharToMultiByte(CP_ACP, 0, path, -1, out.data(), size, nullptr, nullptr) != size) return false;
  out.resize(static_cast<size_t>(size) - 1);
  return true;
}

// The wide form of a narrow path Narrow made.
std::wstring Widen(const char* path) {
  const int size = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(size), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, path, -1, out.data(), size) != size) return std::wstring();
  out.resize(static_cast<size_t>(size) - 1);
  return out;
}

}  // namespace

VokOutputPin::VokOutputPin(HRESULT* phr, CSource* pFilter)
    : CSourceStream(NAME("Vok output pin"), phr, pFilter, L"Output") {}

VokOutputPin::~VokOutputPin() {
  CAutoLock lock(&m_streamLock);
  m_reader.reset();
}

STDMETHODIMP VokOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IVokSource) return GetInterface(static_cast<IVokSource*>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

// --- worker thread -------------------------------------------------------------------------------

HRESULT VokOutputPin::FillBuffer(IMediaSample* pSample) {
  if (pSample == nullptr) return E_POINTER;
  CAutoLock lock(&m_streamLock);
  if (!m_reader) return E_UNEXPECTED;  // nothing loaded, or the reload at the start failed
  BYTE* buffer = nullptr;
  if (FAILED(pSample->GetPointer(&buffer)) || buffer == nullptr) return E_UNEXPECTED;
  const LONG size = pSample->GetSize();
  const int64_t offset = m_reader->Position();
  // The payload is read straight into the sample when it fits.
  const ZmvChunk* chunk = m_reader->NextChunk(buffer, size > 0 ? static_cast<size_t>(size) : 0);
  if (chunk == nullptr) return S_FALSE;
  if (chunk->Length > size) {
    // The stream stops here: the graph hears which chunk it was (its offset in the movie)
    // before the worker thread reports the failure itself.
    m_pFilter->NotifyEvent(EC_STREAM_ERROR_STOPPED, VFW_E_BUFFER_OVERFLOW, static_cast<LONG_PTR>(offset));
    return VFW_E_BUFFER_OVERFLOW;
  }
  if (chunk->Length > 0 && chunk->Payload != buffer)
    std::memcpy(buffer, chunk->Payload, static_cast<size_t>(chunk->Length));
  pSample->SetActualDataLength(chunk->Length);
  pSample->SetDiscontinuity(TRUE);
  pSample->SetPreroll(FALSE);
  pSample->SetSyncPoint(TRUE);

  // End times follow from the frame counter, so a late notice (which moved m_rtRunning)
  // shortens one sample and shifts none after it.
  REFERENCE_TIME start = m_rtRunning;
  ++m_frameCount;
  REFERENCE_TIME end = Wrapping64(static_cast<uint64_t>(m_frameCount) * static_cast<uint64_t>(m_frameDuration) *
                                  static_cast<uint64_t>(kUnitsPerMs));
  m_rtRunning = end;
  pSample->SetTime(&start, &end);

  Sleep(kPacingMs);
  return S_OK;
}

HRESULT VokOutputPin::OnThreadStartPlay() {
  CAutoLock lock(&m_streamLock);
  m_rtRunning = 0;
  m_frameCount = 0;
  if (!m_reader) {
    const std::wstring path = Widen(m_path);
    if (FAILED(LoadFile(path.c_str()))) return E_FAIL;
  }
  return S_OK;
}

// --- application thread ----------------------------------------------------------------------

HRESULT VokOutputPin::Inactive() {
  const HRESULT hr = CSourceStream::Inactive();  // the worker thread has ended after this
  CAutoLock lock(&m_streamLock);
  if (m_reader) {
    m_reader->Close();
    m_reader.reset();
  }
  return hr;
}

HRESULT VokOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (pmt == nullptr) return E_POINTER;
  CAutoLock stateLock(m_pLock);
  CAutoLock lock(&m_streamLock);
  return *pmt == m_offered ? S_OK : E_INVALIDARG;
}

HRESULT VokOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
  if (pmt == nullptr) return E_POINTER;
  CAutoLock stateLock(m_pLock);
  CAutoLock lock(&m_streamLock);
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  return pmt->Set(m_offered);
}

HRESULT VokOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  if (pAlloc == nullptr || pRequest == nullptr) return E_POINTER;
  CAutoLock stateLock(m_pLock);
  pRequest->cBuffers = 1;
  // The connection's type decides: the offered type has variable-sized samples, a type a
  // downstream pin proposed may carry a fixed size of its own.
  const CMediaType& connection = CurrentMediaType();
  if (connection.IsFixedSize() && connection.lSampleSize >= kMinFixedSampleSize)
    pRequest->cbBuffer = static_cast<LONG>(connection.lSampleSize);
  else
    pRequest->cbBuffer = kDefaultBufferSize;

  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
  if (FAILED(hr)) return hr;
  if (actual.cBuffers < pRequest->cBuffers || actual.cbBuffer < pRequest->cbBuffer) return E_FAIL;
  return S_OK;
}

// --- any thread -------------------------------------------------------------------------------------

STDMETHODIMP VokOutputPin::Notify(IBaseFilter*, Quality q) {
  if (q.Late > 0) {
    CAutoLock lock(&m_streamLock);
    m_rtRunning = Wrapping64(static_cast<uint64_t>(m_rtRunning) + static_cast<uint64_t>(q.Late));
  }
  return S_OK;
}

// --- IVokSource -------------------------------------------------------------------------------------

void VokOutputPin::Unload() {
  m_reader.reset();
  m_path[0] = '\0';
  m_frameDuration = 0;
  m_loaded = false;
  m_trailer = ZmvTrailer{};
  m_offered.InitMediaType();
}

STDMETHODIMP VokOutputPin::LoadFile(LPCWSTR path) {
  CAutoLock lock(&m_streamLock);
  if (path == nullptr) {
    Unload();
    return E_POINTER;
  }
  std::string narrow;
  if (!Narrow(path, narrow) || narrow.size() > kMaxPathBytes) {
    Unload();  // a path is never cut short: a shorter one could name another file
    return E_INVALIDARG;
  }
  Unload();
  std::memcpy(m_path, narrow.c_str(), narrow.size() + 1);

  auto reader = std::unique_ptr<ZmvReader>(new (std::nothrow) ZmvReader);
  if (!reader) {
    Unload();
    return E_OUTOFMEMORY;
  }
  if (!reader->Open(m_path)) {
    Unload();
    return E_FAIL;
  }
  const ZmvTrailer& t = reader->Trailer();
  LONG frameDuration = 0;
  if (!ZmvFrameMilliseconds(t, &frameDuration)) {
    Unload();
    return VFW_E_INVALID_FILE_FORMAT;
  }
  m_trailer = t;
  m_frameDuration = frameDuration;
  m_reader = std::move(reader);
  m_mode = 2;
  const HRESULT hr = BuildMediaType(m_trailer.Width, m_trailer.Height, m_frameDuration);
  if (FAILED(hr)) {
    Unload();
    return hr;
  }
  m_loaded = true;
  return S_OK;
}

STDMETHODIMP VokOutputPin::GetAudioKind(LONG* kind) {
  if (kind == nullptr) return E_POINTER;
  CAutoLock lock(&m_streamLock);
  if (!m_loaded) return E_UNEXPECTED;
  *kind = ZmvAudioKindOf(m_trailer);
  return S_OK;
}

STDMETHODIMP VokOutputPin::SetMode(LONG mode) {
  CAutoLock stateLock(m_pLock);  // the connection must not change under the rebuild
  CAutoLock lock(&m_streamLock);
  m_mode = mode;
  if (m_loaded && !IsConnected()) return BuildMediaType(m_trailer.Width, m_trailer.Height, m_frameDuration);
  return S_OK;
}

STDMETHODIMP VokOutputPin::ExportAudio(LPCWSTR path) {
  if (path == nullptr) return E_POINTER;
  std::string narrow;
  if (!Narrow(path, narrow)) return E_INVALIDARG;
  CAutoLock lock(&m_streamLock);
  if (!m_loaded) return E_UNEXPECTED;
  if (ZmvAudioKindOf(m_trailer) != ZMV_AUDIO_EMBEDDED) return E_FAIL;
  // A failed export passes on why the file system refused (a full disk, a read-only card).
  const auto outcome = [](bool exported) {
    const DWORD error = GetLastError();
    return exported ? S_OK : error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
  };
  SetLastError(0);
  if (m_reader) return outcome(m_reader->ExportAudio(narrow.c_str()));
  // Stopped since the load: the reader is closed, so read the movie once more by its path.
  ZmvReader reader;
  if (!reader.Open(m_path)) return E_FAIL;
  SetLastError(0);
  return outcome(reader.ExportAudio(narrow.c_str()));
}

// --- ISpecifyPropertyPages ------------------------------------------------------------------------

STDMETHODIMP VokOutputPin::GetPages(CAUUID* pPages) {
  if (pPages == nullptr) return E_POINTER;
  pPages->cElems = 1;
  pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (pPages->pElems == nullptr) {
    pPages->cElems = 0;
    return E_OUTOFMEMORY;
  }
  pPages->pElems[0] = CLSID_VokSourcePropertyPage;
  return S_OK;
}

// --- the offered type -------------------------------------------------------------------------------

HRESULT VokOutputPin::BuildMediaType(int width, int height, LONG durationMs) {
  m_offered.InitMediaType();
  auto* vi = reinterpret_cast<VIDEOINFO*>(m_offered.AllocFormatBuffer(sizeof(VIDEOINFO)));
  if (vi == nullptr) return E_OUTOFMEMORY;
  std::memset(vi, 0, sizeof(VIDEOINFO));
  vi->rcSource = RECT{0, 0, width, height};
  vi->rcTarget = RECT{0, 0, width, height};
  vi->AvgTimePerFrame = static_cast<REFERENCE_TIME>(durationMs) * kUnitsPerMs;
  vi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vi->bmiHeader.biWidth = width;
  vi->bmiHeader.biHeight = height;
  vi->bmiHeader.biPlanes = 1;
  vi->bmiHeader.biBitCount = 0;
  vi->bmiHeader.biCompression = m_mode == 1 ? kFourccVok0 : m_mode == 2 ? kFourccVok1 : 0;
  // Only uncompressed RGB may leave the image size 0; for compressed frames it is the largest
  // one, which multiplexers size their buffers by. No frame larger than a sample is
  // delivered, so the sample's size is that bound.
  vi->bmiHeader.biSizeImage = kDefaultBufferSize;

  m_offered.SetType(&MEDIATYPE_Video);
  m_offered.SetFormatType(&FORMAT_VideoInfo);
  m_offered.SetTemporalCompression(FALSE);
  const FOURCCMap subtype(vi->bmiHeader.biCompression);
  m_offered.SetSubtype(&subtype);
  m_offered.SetSampleSize(0);  // variable-sized samples; lSampleSize keeps its 1
  return S_OK;
}
