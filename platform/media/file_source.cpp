// The file source filter, its output pin and the pin's IAsyncReader.
#include "file_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>

#include "content_check.h"

namespace {

// Byte positions travel in sample times as bytes x 10^7.
constexpr LONGLONG kUnits = 10000000;

}  // namespace

// Serves a pull-model reader from the file its filter has open. SyncRead calls the filter's ReadAt
// directly, while Request and SyncReadAligned first go through ReadSample, which turns a sample's
// times into a byte range. Request reads on the caller's thread and queues the outcome for
// WaitForNext, so no worker thread exists here. Type queries take the filter's state lock; reads
// do not, relying on the file mutex inside ReadAt and FileLength.
class CFileSourcePin : public CBasePin, public IAsyncReader {
 public:
  CFileSourcePin(CFileSource* filter, HRESULT* phr)
      : CBasePin(NAME("File source pin"), filter, &filter->m_stateLock, phr, L"Output", PINDIR_OUTPUT),
        m_source(filter) {}

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IAsyncReader) return GetInterface(static_cast<IAsyncReader*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
  }

  // The one type: MEDIATYPE_Stream with the loaded subtype.
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
    // m_pLock is the filter's state lock, handed to the base constructor, so Load cannot replace
    // the subtype during the copy.
    CAutoLock lock(m_pLock);
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Stream);
    pmt->SetSubtype(&m_source->m_subtype);
    return S_OK;
  }

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    CAutoLock lock(m_pLock);
    return *pmt->Type() == MEDIATYPE_Stream && *pmt->Subtype() == m_source->m_subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  // --- IAsyncReader ----------------------------------------------------------------------------
  STDMETHODIMP RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                IMemAllocator** ppActual) override {
    if (!pProps || !ppActual) return E_POINTER;
    *ppActual = nullptr;
    ALLOCATOR_PROPERTIES granted{};
    if (pPreferred && SUCCEEDED(pPreferred->SetProperties(pProps, &granted))) {
      // The caller receives a reference of its own, separate from the one it already holds on its
      // preferred allocator.
      pPreferred->AddRef();
      *ppActual = pPreferred;
      return S_OK;
    }
    HRESULT hr = S_OK;
    auto* own = new (std::nothrow) CMemAllocator(NAME("File source allocator"), nullptr, &hr);
    if (!own) return E_OUTOFMEMORY;
    IMemAllocator* alloc = nullptr;
    // A new base-class object starts with a count of zero; this query takes the first reference,
    // so the Release on failure below destroys the allocator.
    own->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&alloc));
    hr = alloc->SetProperties(pProps, &granted);
    if (FAILED(hr)) {
      alloc->Release();
      return hr;
    }
    *ppActual = alloc;
    return S_OK;
  }

  STDMETHODIMP Request(IMediaSample* pSample, DWORD_PTR dwUser) override {
    if (!pSample) return E_POINTER;
    {
      // The lock is dropped before the read, so a slow disk holds up neither WaitForNext nor
      // BeginFlush.
      std::lock_guard<std::mutex> lock(m_queueMutex);
      if (m_flushing) return VFW_E_WRONG_STATE;
    }
    HRESULT hr = ReadSample(pSample);
    // A failed read is reported here and never queued. A short read is queued with S_FALSE, which
    // WaitForNext returns, while Request itself returns S_OK.
    if (FAILED(hr)) return hr;
    {
      std::lock_guard<std::mutex> lock(m_queueMutex);
      m_done.push_back({pSample, dwUser, hr});
    }
    m_queueCond.notify_all();
    return S_OK;
  }

  STDMETHODIMP WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) override {
    if (!ppSample || !pdwUser) return E_POINTER;
    *ppSample = nullptr;
    *pdwUser = 0;
    std::unique_lock<std::mutex> lock(m_queueMutex);
    auto ready = [this] { return !m_done.empty() || m_flushing; };
    // INFINITE is a marker, not a count of milliseconds, so it needs the untimed wait. A timeout
    // of 0 just polls the queue.
    if (dwTimeout == INFINITE) {
      m_queueCond.wait(lock, ready);
    } else if (!m_queueCond.wait_for(lock, std::chrono::milliseconds(dwTimeout), ready)) {
      return VFW_E_TIMEOUT;
    }
    // The wait ended with nothing queued, so a flush woke it. Finished requests are still handed
    // out during a flush, because the queue is looked at before the flag matters.
    if (m_done.empty()) return VFW_E_WRONG_STATE;
    Done d = m_done.front();
    m_done.pop_front();
    *ppSample = d.sample;
    *pdwUser = d.user;
    return d.result;
  }

  STDMETHODIMP SyncReadAligned(IMediaSample* pSample) override {
    if (!pSample) return E_POINTER;
    return ReadSample(pSample);
  }

  STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override {
    if (!pBuffer) return E_POINTER;
    if (llPosition < 0 || lLength < 0) return E_INVALIDARG;
    LONGLONG got = m_source->ReadAt(llPosition, lLength, pBuffer);
    if (got < 0) return E_FAIL;
    // A zero length compares 0 with 0 and gives S_OK, even past the end of the file.
    return got == lLength ? S_OK : S_FALSE;
  }

  STDMETHODIMP Length(LONGLONG* pTotal, LONGLONG* pAvailable) override {
    if (!pTotal || !pAvailable) return E_POINTER;
    LONGLONG length = m_source->FileLength();
    if (length < 0) return E_UNEXPECTED;
    *pTotal = *pAvailable = length;
    return S_OK;
  }

  // IPin and IAsyncReader share BeginFlush/EndFlush (one signature, one override). Nothing
  // upstream of an output pin flushes it, so both mean the reader's flush.
  STDMETHODIMP BeginFlush() override {
    {
      std::lock_guard<std::mutex> lock(m_queueMutex);
      m_flushing = true;
    }
    // Wakes every waiter, since each one blocked on an empty queue has to return.
    m_queueCond.notify_all();
    return S_OK;
  }
  // Needs no notify: clearing the flag cannot make a waiting thread ready. Entries still queued
  // are kept.
  STDMETHODIMP EndFlush() override {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_flushing = false;
    return S_OK;
  }

 private:
  struct Done {
    // Held without a reference, so the requester must keep the sample alive until WaitForNext
    // returns it.
    IMediaSample* sample;
    DWORD_PTR user;
    HRESULT result;
  };

  // The byte range of the sample's times into its buffer.
  HRESULT ReadSample(IMediaSample* sample) {
    REFERENCE_TIME start = 0, stop = 0;
    if (FAILED(sample->GetTime(&start, &stop))) return VFW_E_SAMPLE_TIME_NOT_SET;
    if (start < 0 || stop < start) return E_INVALIDARG;
    // Times of 20000000 to 50000000 give position 2 and length 5 - 2 = 3, so the stop byte itself
    // is excluded.
    const LONGLONG position = start / kUnits;
    const LONGLONG length = stop / kUnits - position;
    // Compared as 64-bit values before narrowing; a length that passes fits a LONG, so the casts
    // below lose nothing.
    if (length > sample->GetSize()) return VFW_E_BUFFER_OVERFLOW;
    BYTE* buffer = nullptr;
    HRESULT hr = sample->GetPointer(&buffer);
    if (FAILED(hr)) return hr;
    LONGLONG got = m_source->ReadAt(position, static_cast<LONG>(length), buffer);
    if (got < 0) return E_FAIL;
    sample->SetActualDataLength(static_cast<LONG>(got));
    return got == length ? S_OK : S_FALSE;
  }

  CFileSource* m_source;
  std::mutex m_queueMutex;
  std::condition_variable m_queueCond;
  std::deque<Done> m_done;
  // Guarded by m_queueMutex, like m_done.
  bool m_flushing = false;
};

CFileSource::CFileSource(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(NAME("File source"), pUnk, &m_stateLock, CLSID_AsyncReader) {
  m_pin = new (std::nothrow) CFileSourcePin(this, phr);
  if (!m_pin && phr) *phr = E_OUTOFMEMORY;
}

CFileSource::~CFileSource() {
  // The pin goes first because it reads through this filter's file.
  delete m_pin;
  if (m_file) std::fclose(m_file);
}

CUnknown* WINAPI CFileSource::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  auto* source = new (std::nothrow) CFileSource(pUnk, phr);
  if (!source && phr) *phr = E_OUTOFMEMORY;
  return source;
}

STDMETHODIMP CFileSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int CFileSource::GetPinCount() {
  CAutoLock lock(&m_stateLock);
  // An empty path means that no Load has succeeded yet, which keeps the pin hidden although the
  // constructor already made it.
  return m_path.empty() || !m_pin ? 0 : 1;
}

CBasePin* CFileSource::GetPin(int n) { return n == 0 && GetPinCount() == 1 ? m_pin : nullptr; }

STDMETHODIMP CFileSource::Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) {
  if (!pszFileName) return E_POINTER;
  CAutoLock lock(&m_stateLock);
  if (m_pin && m_pin->IsConnected()) return VFW_E_ALREADY_CONNECTED;
  const std::string path = plat::Narrow(pszFileName);
  // Clears any stale error, so the code read after a failed open belongs to that open. If it is
  // still ERROR_SUCCESS, file-not-found stands in, since converting zero would yield S_OK.
  SetLastError(ERROR_SUCCESS);
  FILE* file = dos_fopen(path.c_str(), "rb");
  if (!file) {
    DWORD error = GetLastError();
    return HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  }
  GUID subtype = MEDIASUBTYPE_NULL;
  if (pmt) {
    subtype = pmt->subtype;
  } else {
    plat::media::ContentMatch match;
    // Whatever this does to the stream's position does not affect later reads, because pread takes
    // an explicit offset.
    plat::media::MatchFileContent(file, &match);
    subtype = match.subtype;
  }
  {
    // Waits for a read in progress before closing the old file, whose descriptor that read is
    // using. The new file is already open by now, so a failed Load leaves the earlier one in
    // place.
    std::lock_guard<std::mutex> fileLock(m_fileMutex);
    if (m_file) std::fclose(m_file);
    m_file = file;
  }
  const bool hadPin = !m_path.empty();
  m_path = pszFileName;
  m_subtype = subtype;
  // The pin count changes only on the first load, from 0 to 1. Later loads can change only the
  // offered type, which the type version below signals.
  if (!hadPin) IncrementPinVersion();
  if (m_pin) m_pin->IncrementTypeVersion();
  return S_OK;
}

STDMETHODIMP CFileSource::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  if (!ppszFileName) return E_POINTER;
  *ppszFileName = nullptr;
  CAutoLock lock(&m_stateLock);
  if (m_path.empty()) return E_FAIL;
  // The extra character is the terminator, which c_str() supplies to the copy.
  const size_t bytes = (m_path.size() + 1) * sizeof(WCHAR);
  *ppszFileName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (!*ppszFileName) return E_OUTOFMEMORY;
  std::memcpy(*ppszFileName, m_path.c_str(), bytes);
  if (pmt) {
    CMediaType mt;
    // Takes the state lock again on the same thread, so that lock must be recursive.
    m_pin->GetMediaType(0, &mt);
    HRESULT hr = CopyMediaType(pmt, &mt);
    if (FAILED(hr)) {
      // The call hands out both results or neither, so the name is freed when the type cannot be
      // copied.
      CoTaskMemFree(*ppszFileName);
      *ppszFileName = nullptr;
      return hr;
    }
  }
  return S_OK;
}

LONGLONG CFileSource::ReadAt(LONGLONG position, LONG length, BYTE* buffer) {
  std::lock_guard<std::mutex> lock(m_fileMutex);
  if (!m_file) return -1;
  const int fd = fileno(m_file);
  LONGLONG done = 0;
  // pread may return fewer bytes than asked, so the loop continues from where it stopped. For 20
  // bytes at position 90 of a 100-byte file, the first call gives 10, the next gives 0, and 10 is
  // returned.
  while (done < length) {
    ssize_t n = ::pread(fd, buffer + done, static_cast<size_t>(length - done), position + done);
    // An interrupted call transferred nothing, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

LONGLONG CFileSource::FileLength() {
  std::lock_guard<std::mutex> lock(m_fileMutex);
  if (!m_file) return -1;
  struct stat st {};
  // Asked afresh on each call, so a file that has grown or shrunk since Load reports its present
  // size.
  if (::fstat(fileno(m_file), &st) != 0) return -1;
  return static_cast<LONGLONG>(st.st_size);
}
