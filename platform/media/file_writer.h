// The file writer filter (CLSID_FileWriter): one input pin "in" that takes MEDIATYPE_Stream
// samples and writes each at the byte offset its start time gives (the AVI multiplexer times
// its samples that way; a sample without a time goes after the last one). It is a renderer:
// at end of stream it flushes the file to disk and posts EC_COMPLETE, which the graph counts.
// A file is written on a thread of the pin's own, which holds a few samples at a time (the
// allocator it asks for has room for them), so the upstream thread does not wait for the
// kernel's copy; it also starts the writeback of every few MiB written, so the final flush
// has little left to wait for. A device is written on the upstream thread, in Receive.
//
// The file is never written in place: IFileSinkFilter::SetFileName (DOS paths through
// plat::HostPath) creates a new temporary file beside the destination at once, so a folder
// where nothing can be created is refused there and then, and every run writes into a
// temporary file of its own. The destination is touched only when the graph reports that the
// run ended well (every renderer completed, no error or abort event, the data on disk): then
// the temporary file is renamed over it (keeping the permissions of a file it replaces).
// A run that failed, was aborted or was stopped early removes its temporary file, so an
// existing destination stays byte for byte as it was, and no half-written file ever stands
// under its name. The writer's destruction removes an unfinished temporary file too.
//
// Outputs that are not files: a device (/dev/null, /dev/full) is written in place, as it
// cannot be replaced; a fifo or socket is refused at SetFileName without being opened (no
// wait for a reader), and so is a folder. A destination that is a symlink is replaced through
// it: the file it points at gets the result.
//
// Failures while streaming (a full disk, a file too large, a failed flush) post EC_ERRORABORT
// with the error once and fail the Receive (for a file: the next Receive after the failed
// write, or the end of the stream); the pin refuses every later sample of that run, and the
// stream never completes. A
// rename that fails at the end posts EC_ERRORABORT too (after the stop, for GetEvent).
//
// Threads and locks: SetFileName, GetCurFile and state changes on the application thread under
// the state lock; Receive and EndOfStream on the upstream streaming thread, which touch only
// the open file (the state lock is not taken there; SetFileName is refused while running).
#pragma once

#include <memory>
#include <string>

#include "run_end.h"
#include "streams.h"

class CFileWriterInputPin;

class CFileWriter : public CBaseFilter, public IFileSinkFilter, public plat::media::IRunEndSink {
 public:
  // For the media module's class table.
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  ~CFileWriter() override;

  DECLARE_IUNKNOWN
  // IFileSinkFilter, then the filter interfaces.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;

  // No file: VFW_E_WRONG_STATE.
  STDMETHODIMP Pause() override;

  // E_POINTER for a null name; VFW_E_NOT_STOPPED while running; the host's refusal as a Win32
  // error (ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED for a folder, a fifo or a socket, ...)
  // when no file can be made there, keeping the file set before.
  STDMETHODIMP SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
  // The name as given (CoTaskMemAlloc'd) and the type given with it (zeroed if none);
  // E_POINTER for a null name pointer, E_FAIL when no file is set.
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

  // The graph's word on the run: the temporary file is put in place or removed.
  STDMETHODIMP RunEnded(HRESULT outcome) override;

  // The filter-registry entry.
  static const AMOVIESETUP_FILTER kSetup;

 private:
  friend class CFileWriterInputPin;
  CFileWriter(LPUNKNOWN pUnk, HRESULT* phr);
  // Drops the open file; an unfinished temporary file is removed.
  void CloseFile();
  // A new temporary file beside m_host (the open one when it is still unused).
  HRESULT OpenTemporary();
  HRESULT PutInPlace();

  CCritSec m_stateLock;
  std::unique_ptr<CFileWriterInputPin> m_pin;
  int m_fd = -1;
  bool m_inPlace = false;  // a device, written as it is
  std::string m_host;      // the destination's host path (a symlink resolved)
  std::string m_temp;      // the temporary file's host path while it is open
  bool m_used = false;     // the temporary file has seen a run
  std::wstring m_name;
  CMediaType m_type;
  bool m_hasType = false;
};
