// The command channel between an application thread and a worker thread.
#include "worker_thread.h"

CAMThread::~CAMThread() { Close(); }

BOOL CAMThread::Create() {
  CAutoLock access(&m_AccessLock);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_thread.joinable()) return FALSE;
  m_pending = false;
  m_replied = false;
  try {
    m_thread = std::thread([this] { ThreadProc(); });
  } catch (...) {
    return FALSE;
  }
  return TRUE;
}

DWORD CAMThread::CallWorker(DWORD dwParam) {
  CAutoLock access(&m_AccessLock);
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_thread.joinable()) return static_cast<DWORD>(E_FAIL);
  m_param = dwParam;
  m_pending = true;
  m_replied = false;
  m_cond.notify_all();
  m_cond.wait(lock, [this] { return m_replied; });
  m_replied = false;
  return m_reply;
}

void CAMThread::Close() {
  std::thread worker;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    worker = std::move(m_thread);
  }
  if (worker.joinable()) worker.join();
}

BOOL CAMThread::ThreadExists() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_thread.joinable();
}

DWORD CAMThread::GetRequest() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_cond.wait(lock, [this] { return m_pending; });
  return m_param;
}

BOOL CAMThread::CheckRequest(DWORD* pParam) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_pending) return FALSE;
  if (pParam) *pParam = m_param;
  return TRUE;
}

void CAMThread::Reply(DWORD dw) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending = false;
    m_reply = dw;
    m_replied = true;
  }
  m_cond.notify_all();
}
