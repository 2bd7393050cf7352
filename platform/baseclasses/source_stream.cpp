// The source pin's worker thread and its loop.
#include "source_stream.h"

CSourceStream::CSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pms, pms->pStateLock(), phr, pName), m_pFilter(pms) {
  HRESULT hr = m_pFilter->AddPin(this);
  if (FAILED(hr) && phr) *phr = hr;
}

CSourceStream::~CSourceStream() {
  StopThread();
  m_pFilter->RemovePin(this);
}

void CSourceStream::StopThread() {
  if (!ThreadExists()) return;
  StopWorker();
  Exit();
  Close();
}

HRESULT CSourceStream::Active() {
  CAutoLock lock(m_pFilter->pStateLock());
  if (!IsConnected()) return S_OK;
  if (ThreadExists()) return S_FALSE;
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  if (!Create()) return E_FAIL;
  hr = Init();
  if (FAILED(hr)) {
    // OnThreadCreate failed; the worker has ended.
    Close();
    return hr;
  }
  return StartWorker();
}

HRESULT CSourceStream::Inactive() {
  CAutoLock lock(m_pFilter->pStateLock());
  if (!IsConnected()) return S_OK;
  // Decommit first: a worker waiting for a buffer wakes up and sees the stop request.
  HRESULT hr = CBaseOutputPin::Inactive();
  StopThread();
  return hr;
}

DWORD CSourceStream::ThreadProc() {
  DWORD cmd = GetRequest();
  if (cmd != CMD_INIT) {
    Reply(static_cast<DWORD>(E_UNEXPECTED));
    return 1;
  }
  HRESULT hr = OnThreadCreate();
  if (FAILED(hr)) {
    OnThreadDestroy();
    Reply(static_cast<DWORD>(hr));
    return 1;
  }
  Reply(S_OK);
  for (;;) {
    cmd = GetRequest();
    switch (cmd) {
      case CMD_EXIT:
        OnThreadDestroy();
        Reply(S_OK);
        return 0;
      case CMD_PAUSE:
      case CMD_RUN:
        Reply(S_OK);
        DoBufferProcessingLoop();
        break;
      case CMD_STOP: Reply(S_OK); break;
      default: Reply(static_cast<DWORD>(E_NOTIMPL)); break;
    }
  }
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
  OnThreadStartPlay();
  DWORD cmd = 0;
  for (;;) {
    while (!CheckRequest(&cmd)) {
      IMediaSample* sample = nullptr;
      HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
      if (FAILED(hr) || !sample) {
        Sleep(1);
        continue;
      }
      hr = FillBuffer(sample);
      if (hr == S_OK) {
        hr = Deliver(sample);
        sample->Release();
        if (hr != S_OK) return S_OK;
      } else if (hr == S_FALSE) {
        sample->Release();
        DeliverEndOfStream();
        return S_OK;
      } else {
        sample->Release();
        DeliverEndOfStream();
        m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
      }
    }
    // A pause or run request while streaming changes nothing: answer it and go on.
    if (cmd == CMD_RUN || cmd == CMD_PAUSE) {
      Reply(S_OK);
      continue;
    }
    // Stop and exit are answered by ThreadProc, which sees them still pending.
    return S_FALSE;
  }
}

HRESULT CSourceStream::GetMediaType(CMediaType*) { return E_UNEXPECTED; }

HRESULT CSourceStream::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  return GetMediaType(pMediaType);
}

HRESULT CSourceStream::CheckMediaType(const CMediaType* pMediaType) {
  CMediaType mine;
  if (GetMediaType(&mine) != S_OK) return E_FAIL;
  return mine == *pMediaType ? S_OK : E_FAIL;
}
