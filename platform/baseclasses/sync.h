// Locks and events of the base classes. CCritSec is recursive (the thread that holds it may
// take it again), as the platform's critical sections are; CAutoLock holds one for a scope.
// CAMEvent is a manual- or auto-reset event that any thread may set and wait on.
#pragma once

#include <condition_variable>
#include <mutex>

#include "wintypes.h"

class CCritSec {
 public:
  CCritSec() = default;
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;
  void Lock() { m_mutex.lock(); }
  void Unlock() { m_mutex.unlock(); }
  // For std::lock_guard / std::unique_lock.
  void lock() { m_mutex.lock(); }
  void unlock() { m_mutex.unlock(); }

 private:
  std::recursive_mutex m_mutex;
};

class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* plock) : m_pLock(plock) { m_pLock->Lock(); }
  ~CAutoLock() { m_pLock->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* m_pLock;
};

class CAMEvent {
 public:
  // An auto-reset event lets one Wait through per Set; a manual-reset one stays set until Reset.
  explicit CAMEvent(BOOL fManualReset = FALSE) : m_manual(fManualReset != FALSE) {}
  CAMEvent(const CAMEvent&) = delete;
  CAMEvent& operator=(const CAMEvent&) = delete;
  void Set();
  void Reset();
  // TRUE when the event was set within dwTimeout milliseconds (INFINITE waits for ever).
  BOOL Wait(DWORD dwTimeout = INFINITE);
  // Wait(0).
  BOOL Check() { return Wait(0); }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_set = false;
  bool m_manual;
};
