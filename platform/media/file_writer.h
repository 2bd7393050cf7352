// The file writer filter (CLSID_FileWriter): one input pin "in" that takes MEDIATYPE_Stream
// samples and writes each at the byte offset its start time gives (the AVI multiplexer times
// its samples that way; a sample without a time goes after the last one). It is a renderer:
// at end of stream it flushes the file to disk and posts EC_COMPLETE, which the graph counts.
//
// IFileSinkFilter::SetFileName creates the file at once (DOS paths through plat::HostPath), so
// a path that cannot be created is refused there and then; an existing file keeps its bytes
// until a run. Leaving the stopped state truncates it, so each run writes a file of its own
// and no stale tail of a larger one survives.
//
// Failures while streaming (a full disk, a file too large, a failed flush) post EC_ERRORABORT
// with the error once and fail the Receive; the pin refuses every later sample of that run.
//
// Threads and locks: SetFileName, GetCurFile and state changes on the application thread under
// the state lock; Receive and EndOfStream on the upstream streaming thread, which touch only
// the open file (the state lock is not taken there; SetFileName is refused while running).
#pragma once

#include <memory>
#include <string>

#include "streams.h"

class CFileWriterInputPin;

class CFileWriter : public CBaseFilter, public IFileSinkFilter {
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
  // error (ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ...) when the file cannot be created,
  // keeping the file set before.
  STDMETHODIMP SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
  // The name as given (CoTaskMemAlloc'd) and the type given with it (zeroed if none);
  // E_POINTER for a null name pointer, E_FAIL when no file is set.
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

  // The filter-registry entry.
  static const AMOVIESETUP_FILTER kSetup;

 private:
  friend class CFileWriterInputPin;
  CFileWriter(LPUNKNOWN pUnk, HRESULT* phr);
  void CloseFile();

  CCritSec m_stateLock;
  std::unique_ptr<CFileWriterInputPin> m_pin;
  int m_fd = -1;
  std::wstring m_name;
  CMediaType m_type;
  bool m_hasType = false;
};
