// CBasePin: a pin's IPin and IQualityControl, its connection and its connection media type.
// Its reference counts go to the owning filter (a pin lives exactly as long as its filter), and
// its QueryInterface answers IPin, IQualityControl and IUnknown.
//
// Connecting (Connect on the output side): with a fully specified type, only that type is
// tried. Otherwise the pin proposes its own types, GetMediaType(0), (1), ... until a result
// other than S_OK (VFW_S_NO_MORE_ITEMS), then the types the receiving pin enumerates; each type
// that matches the partial type given (if any) is tried in turn:
//   CheckConnect(receiver), CheckMediaType(type) == S_OK, SetMediaType(type),
//   receiver->ReceiveConnection(this, type), CompleteConnect(receiver).
// The first that passes every step makes the connection; a step that fails undoes the ones
// before (BreakConnect). Connect fails with the first failure other than a refused type (say,
// DecideAllocator's), else VFW_E_NO_ACCEPTABLE_TYPES. ReceiveConnection runs the same checks on
// the receiving side. Both need the filter stopped (VFW_E_NOT_STOPPED) and the pin free
// (VFW_E_ALREADY_CONNECTED).
//
// Locks and threads: Connect, ReceiveConnection, Disconnect, ConnectionMediaType, QueryAccept
// and the connection-time virtuals (CheckMediaType, GetMediaType, SetMediaType, CheckConnect,
// CompleteConnect, BreakConnect) run on the application thread under the filter's state lock.
// Active/Inactive/Run are called by the filter under that lock. EndOfStream, BeginFlush,
// EndFlush and NewSegment come from the upstream streaming thread without the state lock.
#pragma once

#include <string>

#include "media_type.h"
#include "sync.h"

class CBaseFilter;

class CBasePin : public CUnknown, public IPin, public IQualityControl {
 public:
  CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName, PIN_DIRECTION dir);
  ~CBasePin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // To the owning filter.
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  // IPin
  STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  // This side only; S_FALSE when not connected.
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pPin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
  STDMETHODIMP QueryId(LPWSTR* Id) override;  // the pin's name, CoTaskMemAlloc'd
  // S_OK when CheckMediaType accepts the type, S_FALSE otherwise.
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  // Enumerates GetMediaType(0), (1), ...
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;  // E_NOTIMPL
  STDMETHODIMP EndOfStream() override;                                        // S_OK
  STDMETHODIMP BeginFlush() override = 0;
  STDMETHODIMP EndFlush() override = 0;
  // Keeps the segment's times and rate.
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // IQualityControl: Notify goes to the sink set with SetSink, else E_NOTIMPL; pins that act
  // on quality messages override it (any thread may call it).
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;
  STDMETHODIMP SetSink(IQualityControl* piqc) override;  // weak, as on the platform

  // The type a connection is tried with: S_OK to accept, anything else refuses.
  virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
  // The types the pin proposes: S_OK and the type at iPosition; VFW_S_NO_MORE_ITEMS past the
  // last; E_INVALIDARG below 0. The default offers none.
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
  // Stores the agreed type as the connection type.
  virtual HRESULT SetMediaType(const CMediaType* pmt);
  // Called before a type is tried: the default refuses a pin of the same direction
  // (VFW_E_INVALID_DIRECTION).
  virtual HRESULT CheckConnect(IPin* pPin);
  // The last step of a connection; a failure undoes it.
  virtual HRESULT CompleteConnect(IPin* pReceivePin);
  // Undoes CheckConnect/CompleteConnect; called when a connection fails or is broken.
  virtual HRESULT BreakConnect();

  // Called by the filter, under its state lock, on connected pins.
  virtual HRESULT Active();
  virtual HRESULT Inactive();
  virtual HRESULT Run(REFERENCE_TIME tStart);

  BOOL IsConnected() const { return m_Connected != nullptr; }
  IPin* GetConnected() const { return m_Connected; }
  BOOL IsStopped();
  const CMediaType& CurrentMediaType() const { return m_mt; }
  LPCWSTR Name() const { return m_pName.c_str(); }
  PIN_DIRECTION Direction() const { return m_dir; }
  REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
  REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
  double CurrentRate() const { return m_dRate; }
  // Enumerators of this pin's types compare this to notice a changed list.
  LONG GetMediaTypeVersion() const { return m_TypeVersion; }
  void IncrementTypeVersion() { ++m_TypeVersion; }

 protected:
  // Tries one type as described above.
  HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
  // Tries each type of the enumerator that matches pmtPartial (null: any).
  HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmtPartial, IEnumMediaTypes* pEnum,
                        HRESULT* phrFirstError);
  HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
  // Clears the connection (reference released, type reset) after BreakConnect.
  void ClearConnection();

  std::wstring m_pName;
  IPin* m_Connected = nullptr;  // reference held
  PIN_DIRECTION m_dir;
  CCritSec* m_pLock;  // the filter's state lock
  CBaseFilter* m_pFilter;
  IQualityControl* m_pQSink = nullptr;  // weak
  LONG m_TypeVersion = 1;
  CMediaType m_mt;  // the connection type
  REFERENCE_TIME m_tStart = 0;
  REFERENCE_TIME m_tStop = 0x7FFFFFFFFFFFFFFFLL;
  double m_dRate = 1.0;
  std::atomic<BOOL> m_bRunTimeError{FALSE};  // set on the streaming thread
  BOOL m_bCanReconnectWhenActive = FALSE;
  BOOL m_bTryMyTypesFirst = TRUE;
};
