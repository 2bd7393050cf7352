// CBaseInputPin: an input pin that receives samples through IMemInputPin.
//
// The allocator: GetAllocator hands out the pin's own CMemAllocator (made on first use) unless
// the upstream pin already notified one; NotifyAllocator records the allocator upstream chose.
// GetAllocatorRequirements answers E_NOTIMPL (no requirements); derived pins override it.
//
// Streaming: Receive and EndOfStream come on the upstream streaming thread without the state
// lock. The base Receive only checks that the pin may take a sample (derived pins call it first
// and then do their work): VFW_E_WRONG_STATE while the filter is stopped, S_FALSE while
// flushing, VFW_E_RUNTIME_ERROR after a run-time error; a sample carrying a new media type that
// CheckMediaType refuses is a run-time error (EC_ERRORABORT is posted, VFW_E_INVALIDMEDIATYPE
// returned). BeginFlush/EndFlush set and clear the flushing state under the state lock.
// Inactive (filter stopping, under the state lock) decommits the allocator, which wakes an
// upstream thread blocked in GetBuffer.
#pragma once

#include "base_pin.h"

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  ~CBaseInputPin() override;

  DECLARE_IUNKNOWN
  // IMemInputPin, then the pin's interfaces.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMemInputPin
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  // Receive for each sample until one answers other than S_OK.
  STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override;
  // S_OK: Receive may block.
  STDMETHODIMP ReceiveCanBlock() override;

  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  // Decommits and releases the allocator.
  HRESULT BreakConnect() override;
  // Clears the flushing and error states.
  HRESULT Active() override;
  // Decommits the allocator and clears the error state.
  HRESULT Inactive() override;

  BOOL IsReadOnly() const { return m_bReadOnly; }
  BOOL IsFlushing() const { return m_bFlushing; }
  IMemAllocator* Allocator() const { return m_pAllocator; }

 protected:
  // The state checks of Receive: S_OK when a sample may be taken.
  virtual HRESULT CheckStreaming();

  IMemAllocator* m_pAllocator = nullptr;  // reference held
  BOOL m_bReadOnly = FALSE;
  std::atomic<BOOL> m_bFlushing{FALSE};
};
