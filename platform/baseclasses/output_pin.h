// CBaseOutputPin: an output pin that pushes samples into a downstream IMemInputPin.
//
// Connecting: CheckConnect asks the receiving pin for IMemInputPin (E_NOINTERFACE without it);
// CompleteConnect chooses the allocator (DecideAllocator):
//   1. the downstream pin's GetAllocatorRequirements (zeroes when it has none; an alignment of
//      0 becomes 1);
//   2. the downstream pin's allocator (GetAllocator), sized by DecideBufferSize with those
//      requirements, then NotifyAllocator(it, FALSE);
//   3. if any of that fails, the pin's own allocator (InitAllocator: a CMemAllocator), sized by
//      DecideBufferSize with the same requirements, then NotifyAllocator.
// When both fail the connection fails with the last error.
//
// Streaming: Active commits the allocator, Inactive decommits it (both under the filter's state
// lock, from the filter's state changes). GetDeliveryBuffer, Deliver and the Deliver* calls run
// on the streaming thread without the state lock; they are valid while the pin is connected,
// which the filter's stopped state guarantees for the streaming thread's life.
#pragma once

#include "base_pin.h"

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  ~CBaseOutputPin() override;

  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT CheckConnect(IPin* pPin) override;
  // Decommits and releases the allocator, releases the downstream IMemInputPin.
  HRESULT BreakConnect() override;

  virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc);
  // Sizes the allocator: call pAlloc->SetProperties with what the pin needs (ppropInputRequest
  // holds the downstream requirements on entry) and check what was granted. A failure makes
  // this allocator unusable.
  virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) = 0;
  // The pin's own allocator: a new CMemAllocator with a reference for the caller.
  virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);

  // An empty sample from the allocator (blocks while none is free). VFW_E_NOT_CONNECTED or
  // VFW_E_NO_ALLOCATOR without a connection; the allocator's error otherwise.
  virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                    DWORD dwFlags);
  // The downstream pin's Receive result.
  virtual HRESULT Deliver(IMediaSample* pSample);
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  // Commit / decommit the allocator (VFW_E_NO_ALLOCATOR without one).
  HRESULT Active() override;
  HRESULT Inactive() override;

  // Called on input pins only: E_UNEXPECTED here.
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  IMemAllocator* Allocator() const { return m_pAllocator; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;  // reference held
  IMemInputPin* m_pInputPin = nullptr;    // reference held while connected
};
