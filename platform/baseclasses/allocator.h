// Allocators: CBaseAllocator keeps a pool of samples that GetBuffer hands out and ReleaseBuffer
// takes back; CMemAllocator lays the pool out in one block of memory.
//
// Rules that pins rely on:
// - SetProperties only while decommitted and with every sample back (VFW_E_ALREADY_COMMITTED,
//   VFW_E_BUFFERS_OUTSTANDING otherwise). It fills pActual with what was granted.
// - Commit allocates (VFW_E_SIZENOTSET before SetProperties); committing twice is harmless.
// - GetBuffer blocks until a sample is free, or answers VFW_E_NOT_COMMITTED when the allocator
//   is not committed or is decommitted while the caller waits (AM_GBF_NOWAIT: VFW_E_TIMEOUT
//   instead of waiting). A sample handed out keeps the allocator alive until it comes back.
// - Decommit wakes every waiting GetBuffer; the memory goes when the last sample comes back.
// All methods are thread-safe: any thread may call them (the streaming thread calls GetBuffer,
// downstream threads release samples, the application thread commits and decommits).
#pragma once

#include <condition_variable>
#include <mutex>

#include "media_sample.h"

class CBaseAllocator : public CUnknown, public IMemAllocator {
 public:
  // bEvent and fEnableReleaseCallback are accepted for the platform's signature.
  CBaseAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, BOOL bEvent = TRUE, BOOL fEnableReleaseCallback = FALSE);
  ~CBaseAllocator() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Takes the counts as given (no buffer is allocated here). E_POINTER, VFW_E_BADALIGN for an
  // alignment that is not a power of two, E_INVALIDARG for negative values.
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP Commit() override;
  STDMETHODIMP Decommit() override;
  // The times and flags other than AM_GBF_NOWAIT are ignored.
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                         DWORD dwFlags) override;
  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

  // Testing and statistics: samples not yet given back.
  LONG OutstandingSamples();
  BOOL IsCommitted();

 protected:
  // Called under m_mutex: create m_lCount samples (AddFree each); Free destroys them (all are
  // back when it is called).
  virtual HRESULT Alloc();
  virtual void Free() = 0;
  // Puts a sample on the free list (under m_mutex).
  void AddFree(CMediaSample* pSample);
  // Deletes every sample on the free list (under m_mutex).
  void DeleteFreeSamples();

  std::mutex m_mutex;
  std::condition_variable m_freeCond;
  CMediaSample* m_pFree = nullptr;
  LONG m_lFree = 0;       // samples on the free list
  LONG m_lAllocated = 0;  // samples that exist
  LONG m_lCount = 0;      // properties as set
  LONG m_lSize = 0;
  LONG m_lAlignment = 1;
  LONG m_lPrefix = 0;
  BOOL m_bChanged = FALSE;  // properties set since the last Alloc
  BOOL m_bCommitted = FALSE;
  BOOL m_bDecommitInProgress = FALSE;  // decommitted with samples still out
};

class CMemAllocator : public CBaseAllocator {
 public:
  CMemAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CMemAllocator() override;

  // Grants the request with the buffer size rounded so that prefix + buffer is a multiple of
  // the alignment; at least one buffer of at least one byte.
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;

  // For the class table of a module: a new CMemAllocator.
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

 protected:
  HRESULT Alloc() override;
  void Free() override;

 private:
  void ReallyFree();
  BYTE* m_pBuffer = nullptr;  // one block: m_lCount * (prefix + size), each slot aligned
};
