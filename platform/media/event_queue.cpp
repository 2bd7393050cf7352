// The graph's event queue and its completion count.
#include "event_queue.h"

#include <algorithm>
#include <chrono>

namespace plat::media {
namespace {

constexpr LONG kNoNotify = 1;  // AM_MEDIAEVENT_NONOTIFY

bool EndsWait(LONG code) { return code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT; }

bool IsFailure(LONG code) {
  return code == EC_ERRORABORT || code == EC_USERABORT || code == EC_ERRORABORTEX || code == EC_STREAM_ERROR_STOPPED;
}

}  // namespace

void EventQueue::BeginRun(const std::vector<IBaseFilter*>& renderers) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_events.erase(std::remove_if(m_events.begin(), m_events.end(), [](const Event& e) { return EndsWait(e.code); }),
                 m_events.end());
  ++m_run;
  m_inRun = true;
  m_pending = renderers;
  m_completePosted = false;
  m_completeStatus = S_OK;
  m_runError = S_OK;
  if (m_pending.empty()) CompleteLocked(S_OK, 0);
}

void EventQueue::SetState(FILTER_STATE state) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state = state;
    if (state == State_Stopped) {
      m_inRun = false;
      m_pending.clear();
      ++m_run;
    }
  }
  m_cond.notify_all();
}

HRESULT EventQueue::RunOutcome() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (FAILED(m_runError)) return m_runError;
  if (!m_completePosted) return VFW_E_WRONG_STATE;
  return FAILED(m_completeStatus) ? m_completeStatus : S_OK;
}

HRESULT EventQueue::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_inRun && SUCCEEDED(m_runError) && IsFailure(code)) {
      const HRESULT hr = static_cast<HRESULT>(param1);
      m_runError = code == EC_USERABORT ? E_ABORT : FAILED(hr) ? hr : E_FAIL;
    }
    if (code == EC_COMPLETE && m_defaultComplete) {
      CompleteLocked(param1, param2);
    } else if ((code == EC_ERRORABORT || code == EC_USERABORT) && m_inRun && m_completePosted) {
      // A streaming thread delivers end-of-stream before it reports its error, so the
      // renderers' completion can be queued first: an abort goes ahead of the run's unread
      // EC_COMPLETE, so a wait that has not taken it yet ends on the abort.
      auto complete =
          std::find_if(m_events.begin(), m_events.end(), [](const Event& e) { return e.code == EC_COMPLETE; });
      if (!(m_notifyFlags & kNoNotify)) m_events.insert(complete, {code, param1, param2});
    } else {
      PushLocked({code, param1, param2});
    }
  }
  m_cond.notify_all();
  return S_OK;
}

void EventQueue::CompleteLocked(LONG_PTR status, LONG_PTR filter) {
  // A completion outside a run (a filter finishing after the graph stopped) has nothing to end.
  if (!m_inRun) return;
  auto it = filter ? std::find(m_pending.begin(), m_pending.end(), reinterpret_cast<IBaseFilter*>(filter))
                   : m_pending.begin();
  if (it != m_pending.end()) m_pending.erase(it);
  const HRESULT hr = static_cast<HRESULT>(status);
  if (FAILED(hr) && SUCCEEDED(m_completeStatus)) m_completeStatus = hr;
  if (m_pending.empty() && !m_completePosted) {
    m_completePosted = true;
    PushLocked({EC_COMPLETE, m_completeStatus, 0});
  }
}

void EventQueue::PushLocked(const Event& e) {
  if (m_notifyFlags & kNoNotify) return;
  m_events.push_back(e);
}

HRESULT EventQueue::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) {
  if (!code || !param1 || !param2) return E_POINTER;
  *code = 0;
  *param1 = *param2 = 0;
  std::unique_lock<std::mutex> lock(m_mutex);
  auto ready = [this] { return !m_events.empty(); };
  if (msTimeout < 0) {
    m_cond.wait(lock, ready);
  } else if (!m_cond.wait_for(lock, std::chrono::milliseconds(msTimeout), ready)) {
    return E_ABORT;
  }
  const Event e = m_events.front();
  m_events.pop_front();
  *code = e.code;
  *param1 = e.param1;
  *param2 = e.param2;
  return S_OK;
}

HRESULT EventQueue::WaitForCompletion(LONG msTimeout, LONG* code) {
  if (!code) return E_POINTER;
  *code = 0;
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_state != State_Running) return VFW_E_WRONG_STATE;
  const unsigned run = m_run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<LONG>(msTimeout, 0));
  auto unseen = [&] {
    return std::find_if(m_events.begin(), m_events.end(), [](const Event& e) { return !e.waited && EndsWait(e.code); });
  };
  for (;;) {
    auto it = unseen();
    if (it != m_events.end()) {
      it->waited = true;
      *code = it->code;
      return S_OK;
    }
    if (m_run != run) return VFW_E_WRONG_STATE;
    auto woken = [&] { return unseen() != m_events.end() || m_run != run; };
    if (msTimeout < 0) {
      m_cond.wait(lock, woken);
    } else if (!m_cond.wait_until(lock, deadline, woken)) {
      return E_ABORT;
    }
  }
}

HRESULT EventQueue::CancelDefaultHandling(LONG code) {
  if (code != EC_COMPLETE) return S_FALSE;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_defaultComplete = false;
  return S_OK;
}

HRESULT EventQueue::RestoreDefaultHandling(LONG code) {
  if (code != EC_COMPLETE) return S_FALSE;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_defaultComplete = true;
  return S_OK;
}

HRESULT EventQueue::SetNotifyFlags(LONG flags) {
  if (flags & ~kNoNotify) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_notifyFlags = flags;
  if (flags & kNoNotify) m_events.clear();
  return S_OK;
}

LONG EventQueue::NotifyFlags() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_notifyFlags;
}

}  // namespace plat::media
