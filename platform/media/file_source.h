// The file source (CLSID_AsyncReader): reads one file for a pull-model parser downstream. The
// graph manager's AddSourceFilter creates it and loads the file; the WAVE parser pulls from it.
//
// IFileSourceFilter::Load opens the file (a DOS, relative or host path, through dos_fopen) and
// fails when it cannot be opened; only then does the filter show its one output pin,
// "Output". The pin offers one type: MEDIATYPE_Stream with the subtype of the media type given
// to Load, or, when Load gets none, the subtype the registry's content checks pick
// (content_check.h; MEDIASUBTYPE_NULL when none matches, which no parser accepts). A file can
// be loaded again while the pin is not connected.
//
// The pin answers IAsyncReader, positions and lengths in bytes:
//   SyncRead(position, length, buffer)  S_OK, or S_FALSE when the file ends first (the bytes
//                                       there are read, the rest of the buffer is left alone)
//   Length(total, available)            the file's current length, both
//   SyncReadAligned / Request           read the byte range of the sample's times (start and
//                                       stop in units of 10^7 per byte), setting its actual
//                                       length; S_FALSE when the file ends first
//   WaitForNext                         hands back requests in the order they were made (each
//                                       is read when requested); VFW_E_TIMEOUT when none is
//                                       done in time, VFW_E_WRONG_STATE while flushing and none
//                                       is left; samples are not referenced while queued
//   BeginFlush/EndFlush                 refuse new requests / accept them again
//   RequestAllocator                    the preferred allocator when it takes the properties,
//                                       else a new memory allocator
// Every reader method is thread-safe: reads are positioned (pread) under the file's lock, and
// the request queue has its own lock. The filter's state lock covers Load and the connection.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "streams.h"

class CFileSourcePin;

class CFileSource : public CBaseFilter, public IFileSourceFilter {
 public:
  // For the media module's class table.
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  ~CFileSource() override;

  DECLARE_IUNKNOWN
  // IFileSourceFilter besides the filter interfaces.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // No pin before a file is loaded, then the one output pin.
  int GetPinCount() override;
  CBasePin* GetPin(int n) override;

  // IFileSourceFilter. Load: E_POINTER for a null name, VFW_E_ALREADY_CONNECTED while the pin
  // is connected, the open failure as HRESULT_FROM_WIN32 (ERROR_FILE_NOT_FOUND, ...).
  STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
  // The loaded path (CoTaskMemAlloc) and the pin's type; E_FAIL before a load.
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

 private:
  friend class CFileSourcePin;
  CFileSource(LPUNKNOWN pUnk, HRESULT* phr);

  // Reads up to `length` bytes at `position`; the count read, or -1 on a read error or
  // without a file. Any thread.
  LONGLONG ReadAt(LONGLONG position, LONG length, BYTE* buffer);
  // The file's length, or -1 without a file. Any thread.
  LONGLONG FileLength();

  CCritSec m_stateLock;
  CFileSourcePin* m_pin = nullptr;
  std::mutex m_fileMutex;  // guards m_file; held for each read
  FILE* m_file = nullptr;
  std::wstring m_path;                 // under the state lock
  GUID m_subtype = MEDIASUBTYPE_NULL;  // under the state lock
};
