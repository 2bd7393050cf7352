#include "media/file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr LONG kErrorFileTooLarge = 223;  // ERROR_FILE_TOO_LARGE

HRESULT OpenError(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    case ENAMETOOLONG:
      return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    case ENOSPC:
    case EDQUOT:
      return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    default:
      return E_FAIL;
  }
}

HRESULT WriteError(int e) {
  switch (e) {
    case ENOSPC:
    case EDQUOT:
      return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    case EFBIG:
      return HRESULT_FROM_WIN32(kErrorFileTooLarge);
    default:
      return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
  }
}

// The name in the ANSI code page, or "" when it does not convert.
std::string Narrow(LPCOLESTR name) {
  int n = WideCharToMultiByte(CP_ACP, 0, name, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return "";
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, name, -1, s.data(), n, nullptr, nullptr);
  s.resize(size_t(n - 1));
  return s;
}

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_NULL}};
const AMOVIESETUP_PIN kPins[] = {{const_cast<LPWSTR>(L"in"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kInputTypes}};

}  // namespace

const AMOVIESETUP_FILTER CFileWriter::kSetup = {&CLSID_FileWriter, L"File writer", MERIT_DO_NOT_USE, 1, kPins};

class CFileWriterInputPin : public CBaseInputPin {
 public:
  CFileWriterInputPin(CFileWriter* writer, HRESULT* phr)
      : CBaseInputPin(NAME("File writer input"), writer, &writer->m_stateLock, phr, L"in"), m_writer(writer) {}

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return *pmt->Type() == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT Active() override {
    m_failed = S_OK;
    m_next = 0;
    return CBaseInputPin::Active();
  }

  STDMETHODIMP Receive(IMediaSample* pSample) override {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    if (FAILED(m_failed)) return m_failed;
    BYTE* data = nullptr;
    if (FAILED(pSample->GetPointer(&data)) || !data) return E_POINTER;
    LONG size = pSample->GetActualDataLength();
    if (size < 0) return E_INVALIDARG;
    REFERENCE_TIME start = 0, end = 0;
    uint64_t at = m_next;
    if (SUCCEEDED(pSample->GetTime(&start, &end))) {
      if (start < 0) return Fail(E_INVALIDARG);
      at = uint64_t(start);
    }
    for (LONG done = 0; done < size;) {
      ssize_t n = ::pwrite(m_writer->m_fd, data + done, size_t(size - done), off_t(at + uint64_t(done)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Fail(WriteError(n < 0 ? errno : ENOSPC));
      done += LONG(n);
    }
    m_next = at + uint64_t(size);
    return S_OK;
  }

  // The data goes to the disk before the graph hears that the file is complete.
  STDMETHODIMP EndOfStream() override {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    if (FAILED(m_failed)) return m_failed;
    if (::fsync(m_writer->m_fd) != 0 && errno != EINVAL && errno != EROFS) return Fail(WriteError(errno));
    m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(m_writer)));
    return S_OK;
  }

 private:
  HRESULT Fail(HRESULT hr) {
    if (SUCCEEDED(m_failed)) m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
    m_failed = hr;
    return hr;
  }

  CFileWriter* m_writer;
  HRESULT m_failed = S_OK;  // streaming thread only (Active runs before it starts)
  uint64_t m_next = 0;
};

CUnknown* WINAPI CFileWriter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  auto* writer = new (std::nothrow) CFileWriter(pUnk, phr);
  if (!writer && phr) *phr = E_OUTOFMEMORY;
  return writer;
}

CFileWriter::CFileWriter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(NAME("File writer"), pUnk, &m_stateLock, CLSID_FileWriter, phr) {
  HRESULT hr = S_OK;
  m_pin = std::make_unique<CFileWriterInputPin>(this, &hr);
  if (phr && FAILED(hr)) *phr = hr;
}

CFileWriter::~CFileWriter() { CloseFile(); }

void CFileWriter::CloseFile() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

STDMETHODIMP CFileWriter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CFileWriter::GetPin(int n) { return n == 0 ? m_pin.get() : nullptr; }

STDMETHODIMP CFileWriter::Pause() {
  CAutoLock lock(&m_stateLock);
  if (m_State == State_Stopped) {
    if (m_fd < 0) return VFW_E_WRONG_STATE;
    // A new run writes a new file: nothing of an earlier, longer one may remain.
    if (::ftruncate(m_fd, 0) != 0 && errno != EINVAL) return WriteError(errno);
  }
  return CBaseFilter::Pause();
}

STDMETHODIMP CFileWriter::SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) {
  if (!pszFileName) return E_POINTER;
  CAutoLock lock(&m_stateLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  std::string name = Narrow(pszFileName);
  if (name.empty()) return E_INVALIDARG;
  std::string host = plat::HostPath(name);
  if (host.empty()) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  // Not truncated here: a graph that never runs (its source fails to load) leaves an existing
  // file as it was. Leaving the stopped state truncates it.
  int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return OpenError(errno);
  CloseFile();
  m_fd = fd;
  m_name = pszFileName;
  m_hasType = pmt != nullptr;
  if (pmt) m_type = *pmt;
  else m_type.InitMediaType();
  return S_OK;
}

STDMETHODIMP CFileWriter::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  if (!ppszFileName) return E_POINTER;
  CAutoLock lock(&m_stateLock);
  *ppszFileName = nullptr;
  if (m_fd < 0) return E_FAIL;
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((m_name.size() + 1) * sizeof(OLECHAR)));
  if (!copy) return E_OUTOFMEMORY;
  std::wmemcpy(copy, m_name.c_str(), m_name.size() + 1);
  if (pmt) {
    if (m_hasType) {
      if (FAILED(CopyMediaType(pmt, &m_type))) {
        CoTaskMemFree(copy);
        return E_OUTOFMEMORY;
      }
    } else {
      std::memset(pmt, 0, sizeof *pmt);
    }
  }
  *ppszFileName = copy;
  return S_OK;
}
