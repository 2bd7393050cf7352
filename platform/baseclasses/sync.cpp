// Events.
#include "sync.h"

#include <chrono>

void CAMEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = true;
  }
  m_cond.notify_all();
}

void CAMEvent::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_set = false;
}

BOOL CAMEvent::Wait(DWORD dwTimeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  auto isSet = [this] { return m_set; };
  if (dwTimeout == INFINITE) {
    m_cond.wait(lock, isSet);
  } else if (!m_cond.wait_for(lock, std::chrono::milliseconds(dwTimeout), isSet)) {
    return FALSE;
  }
  if (!m_manual) m_set = false;
  return TRUE;
}
