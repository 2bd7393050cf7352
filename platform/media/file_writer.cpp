#include "file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "kernel/kernel.h"

namespace {

constexpr LONG kErrorFileTooLarge = 223;  // ERROR_FILE_TOO_LARGE
constexpr LONG kQueuedSamples = 4;        // samples the writer thread may hold at once

HRESULT OpenError(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR: return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    case ENAMETOOLONG: return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    case ENOSPC:
    case EDQUOT: return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    default: return E_FAIL;
  }
}

std::string FolderOf(const std::string& host) {
  const auto slash = host.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host.substr(0, slash);
}

// Whether `host` is a symbolic link in a shared sticky folder (writable by everyone, as
// /tmp) that neither this user nor the folder's owner made: the kernel's protected-symlinks
// rule would not follow it, since another user could point it at any file this user may
// write. The writer resolves links itself, so it applies the rule itself.
bool PlantedSharedLink(const std::string& host) {
  struct stat link {
  }, folder{};
  if (::lstat(host.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return false;
  if (::stat(FolderOf(host).c_str(), &folder) != 0) return true;
  const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
  return shared && link.st_uid != ::geteuid() && link.st_uid != folder.st_uid;
}

HRESULT WriteError(int e) {
  switch (e) {
    case ENOSPC:
    case EDQUOT: return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    case EFBIG: return HRESULT_FROM_WIN32(kErrorFileTooLarge);
    default: return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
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

// The writing of a regular file, on a thread of its own: the streaming thread hands each
// sample over (holding a reference to it until it is written) and goes on, so the pacing of
// the stream upstream never waits for the kernel's copy or the disk. The samples are written
// in the order they came. Each time another kStep bytes have been written past the last
// range handed over, a second thread asks the kernel to start writing them to the disk
// (sync_file_range), so the sync at the end finds little left to write. That call blocks
// while the disk's queue is full (tens of milliseconds on a busy disk), which is why it is not
// made by the thread that writes. Durability is the final fsync's alone: this only starts
// early what it would do.
//
// The first failed write is kept: the writer posts it (the failure callback) and every later
// Push and Drain return it; the samples after it are released unwritten.
class WriteQueue {
 public:
  static constexpr uint64_t kStep = 8u << 20;

  ~WriteQueue() { Stop(); }

  // Application thread, before streaming starts.
  void Start(int fd, std::function<void(HRESULT)> failed) {
    Stop();
    std::lock_guard<std::mutex> stop(m_stopMutex);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fd = fd;
    m_failedCallback = std::move(failed);
    m_failure = S_OK;
    m_stopping = false;
    m_written = m_handed = 0;
    m_thread = std::thread([this] { Run(); });
  }

  // Streaming thread: `size` bytes at `data` (inside `sample`) go to offset `at`. The first
  // failure of an earlier write, or S_OK.
  HRESULT Push(IMediaSample* sample, const BYTE* data, size_t size, uint64_t at) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (FAILED(m_failure)) return m_failure;
    if (m_stopping || !m_thread.joinable()) return VFW_E_WRONG_STATE;  // the pin has stopped
    sample->AddRef();
    m_items.push_back({sample, data, size, at});
    m_wake.notify_all();
    return S_OK;
  }

  // Streaming thread: waits until everything handed over is written; the first failure or S_OK.
  HRESULT Drain() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wake.wait(lock, [&] { return m_items.empty() && !m_busy; });
    return m_failure;
  }

  // Writes what waits and ends the thread (the application thread when the pin stops); the
  // file may be closed after it.
  void Stop() {
    std::lock_guard<std::mutex> stop(m_stopMutex);
    std::thread thread, writeback;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_thread.joinable()) return;
      m_stopping = true;
      thread = std::move(m_thread);  // Push sees no thread from here on
    }
    m_wake.notify_all();
    thread.join();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      writeback = std::move(m_writeback);  // the writing thread, which makes it, has ended
    }
    m_writebackWake.notify_all();
    if (writeback.joinable()) writeback.join();
  }

 private:
  struct Item {
    IMediaSample* sample;
    const BYTE* data;
    size_t size;
    uint64_t at;
  };

  void Run() {
    uint64_t end = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [&] { return m_stopping || !m_items.empty(); });
      if (m_items.empty()) return;  // stopping, and nothing left
      const Item item = m_items.front();
      m_items.pop_front();
      m_busy = true;
      const bool write = SUCCEEDED(m_failure);
      lock.unlock();
      HRESULT hr = S_OK;
      for (size_t done = 0; write && done < item.size;) {
        ssize_t n = ::pwrite(m_fd, item.data + done, item.size - done, off_t(item.at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          hr = WriteError(n < 0 ? errno : ENOSPC);
          break;
        }
        done += size_t(n);
      }
      item.sample->Release();
      if (write && SUCCEEDED(hr)) end = std::max(end, item.at + item.size);
      if (FAILED(hr)) m_failedCallback(hr);
      lock.lock();
      if (FAILED(hr)) m_failure = hr;
      m_busy = false;
      if (end >= m_written + kStep) {
        m_written = end;
        // Made when first needed: a short file never waits for a thread to start and end.
        if (!m_writeback.joinable()) m_writeback = std::thread([this] { Writeback(); });
        m_writebackWake.notify_one();
      }
      m_wake.notify_all();
    }
  }

  // The writeback thread: starts the disk writing what has been written since it last did.
  void Writeback() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_writebackWake.wait(lock, [&] { return m_stopping || m_written > m_handed; });
      if (m_written <= m_handed) return;  // stopping, and nothing new
      const uint64_t from = m_handed, to = m_written;
      m_handed = to;
      lock.unlock();
      // A failure here changes nothing: the final fsync reports what matters.
      ::sync_file_range(m_fd, off_t(from), off_t(to - from), SYNC_FILE_RANGE_WRITE);
      lock.lock();
    }
  }

  int m_fd = -1;
  std::function<void(HRESULT)> m_failedCallback;
  std::mutex m_stopMutex;  // Start and Stop
  std::mutex m_mutex;      // what follows, and m_thread once started
  std::condition_variable m_wake;
  std::deque<Item> m_items;
  bool m_busy = false;
  HRESULT m_failure = S_OK;
  bool m_stopping = false;
  std::thread m_thread;
  // The writeback thread's work: bytes [m_handed, m_written) are written but not yet handed to
  // the disk. The thread is made by the writing thread once the first kStep bytes are written.
  std::condition_variable m_writebackWake;
  uint64_t m_written = 0, m_handed = 0;
  std::thread m_writeback;
};

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_NULL}};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(L"in"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kInputTypes}};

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
    m_complete = false;
    // A device (written in place) is written here, where a failure fails the very Receive.
    if (!m_writer->m_inPlace)
      m_queue.Start(m_writer->m_fd, [this](HRESULT hr) { m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0); });
    return CBaseInputPin::Active();
  }

  HRESULT Inactive() override {
    HRESULT hr = CBaseInputPin::Inactive();
    m_queue.Stop();  // before the file can be closed
    return hr;
  }

  // Room for samples on their way to the file while the next ones are made.
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override {
    if (!pProps) return E_POINTER;
    *pProps = {kQueuedSamples, 0, 1, 0};
    return S_OK;
  }

  // The whole stream is on disk (read on the application thread once the graph has stopped).
  bool Complete() const { return m_complete && SUCCEEDED(m_failed); }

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
    if (!m_writer->m_inPlace) {
      hr = m_queue.Push(pSample, data, size_t(size), at);
      if (FAILED(hr)) return m_failed = hr;  // the writer thread has posted it
    } else {
      for (LONG done = 0; done < size;) {
        ssize_t n = ::pwrite(m_writer->m_fd, data + done, size_t(size - done), off_t(at + uint64_t(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Fail(WriteError(n < 0 ? errno : ENOSPC));
        done += LONG(n);
      }
    }
    m_next = at + uint64_t(size);
    return S_OK;
  }

  // The data goes to the disk before the graph hears that the file is complete.
  STDMETHODIMP EndOfStream() override {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    if (FAILED(m_failed)) return m_failed;
    if (HRESULT written = m_queue.Drain(); FAILED(written)) return m_failed = written;  // posted already
    if (::fsync(m_writer->m_fd) != 0 && errno != EINVAL && errno != EROFS) return Fail(WriteError(errno));
    m_complete = true;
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
  bool m_complete = false;
  WriteQueue m_queue;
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
  if (!m_temp.empty()) ::unlink(m_temp.c_str());
  m_temp.clear();
  m_used = false;
}

HRESULT CFileWriter::OpenTemporary() {
  if (m_fd >= 0 && !m_used) return S_OK;
  CloseFile();
  plat::TemporaryFile temporary = plat::CreateTemporaryBeside(m_host, 0666);
  const int fd = temporary.fd;
  if (fd < 0) return OpenError(errno);
  m_temp = temporary.path;
  // A replaced file keeps its permissions and owner; a new one gets what creating it would
  // have given.
  plat::TakeModeAndOwner(fd, m_host);
  m_fd = fd;
  return S_OK;
}

HRESULT CFileWriter::PutInPlace() {
  // The destination may have changed since its name was set: only a file (or nothing) is ever
  // replaced, never a device, fifo, socket or folder that took its place.
  struct stat st {};
  if (::lstat(m_host.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  if (::rename(m_temp.c_str(), m_host.c_str()) != 0) return OpenError(errno);
  m_temp.clear();
  // The new name is on disk too, not only the data.
  int folder = ::open(FolderOf(m_host).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return S_OK;
}

STDMETHODIMP CFileWriter::RunEnded(HRESULT outcome) {
  CAutoLock lock(&m_stateLock);
  if (m_inPlace || m_fd < 0) return S_OK;
  HRESULT hr = S_OK;
  if (SUCCEEDED(outcome) && m_pin->Complete()) {
    hr = PutInPlace();
    if (FAILED(hr)) NotifyEvent(EC_ERRORABORT, hr, 0);
  }
  CloseFile();  // removes the temporary file unless it is in place now
  return hr;
}

STDMETHODIMP CFileWriter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
  if (riid == plat::media::IID_IRunEndSink) return GetInterface(static_cast<plat::media::IRunEndSink*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CFileWriter::GetPin(int n) { return n == 0 ? m_pin.get() : nullptr; }

STDMETHODIMP CFileWriter::Pause() {
  CAutoLock lock(&m_stateLock);
  if (m_State == State_Stopped) {
    if (m_fd < 0 && m_host.empty()) return VFW_E_WRONG_STATE;
    if (!m_inPlace) {
      HRESULT hr = OpenTemporary();
      if (FAILED(hr)) return hr;
      m_used = true;
    }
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
  std::string host = plat::HostPathToWrite(name);  // never another file whose name differs in case
  if (host.empty()) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);

  // What stands at the destination decides how it is written. Nothing is opened to find out,
  // so a fifo never holds the caller.
  bool inPlace = false;
  if (PlantedSharedLink(host)) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  struct stat st {};
  if (::stat(host.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
      return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
      inPlace = true;
    } else {
      if (::access(host.c_str(), W_OK) != 0) return OpenError(errno);  // a read-only file stays
      char resolved[PATH_MAX];
      if (::realpath(host.c_str(), resolved)) host = resolved;  // a symlink: its file gets the result
    }
  } else if (errno != ENOENT) {
    return OpenError(errno);
  }

  // The new file first, so a refusal keeps the file set before.
  plat::TemporaryFile temporary;
  if (inPlace)
    temporary.fd = ::open(host.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  else
    temporary = plat::CreateTemporaryBeside(host, 0666);
  const int fd = temporary.fd;
  const std::string temp = temporary.path;
  if (fd < 0) return OpenError(errno);
  if (!inPlace) plat::TakeModeAndOwner(fd, host);
  CloseFile();
  m_fd = fd;
  m_temp = temp;
  m_inPlace = inPlace;
  m_host = host;
  m_name = pszFileName;
  m_hasType = pmt != nullptr;
  if (pmt)
    m_type = *pmt;
  else
    m_type.InitMediaType();
  return S_OK;
}

STDMETHODIMP CFileWriter::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  if (!ppszFileName) return E_POINTER;
  CAutoLock lock(&m_stateLock);
  *ppszFileName = nullptr;
  if (m_host.empty()) return E_FAIL;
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
