// The graph manager's event queue: what filters post through IMediaEventSink::Notify and what
// the application reads through IMediaEvent (GetEvent, WaitForCompletion).
//
// Completion. When a run begins (the graph leaves the stopped state) the graph names its
// renderers: the filters with no output pin and at least one connected input pin. A renderer
// reports that its input reached end-of-stream by posting EC_COMPLETE with itself as
// parameter 2 (CBaseFilter::NotifyEvent fills that in); a completion with parameter 2 of 0
// counts for one renderer that has not completed yet. Once every renderer of the run has
// completed, one EC_COMPLETE (parameter 1: S_OK, or the first failure a renderer reported;
// parameter 2: 0) goes to the application; a run without renderers gets it at once, so no wait
// hangs on a graph that has nothing to finish. EC_COMPLETE from a filter that is not a
// renderer of the run (one with output pins that posts it itself) is counted as that filter's
// own completion and never holds the application's back. With CancelDefaultHandling(EC_COMPLETE)
// every renderer's EC_COMPLETE is passed on as it is. Every other event is passed on unchanged.
//
// Order: events reach the application in the order they were posted, except that EC_ERRORABORT
// and EC_USERABORT go ahead of the run's unread EC_COMPLETE. A source's worker thread delivers
// end-of-stream before it reports its error, so the renderers may complete first; a wait that
// has already taken that EC_COMPLETE returns it, and the abort follows in the queue (after
// Stop, every event of the run is there for GetEvent).
//
// A new run drops what the previous run left unread of EC_COMPLETE, EC_ERRORABORT and
// EC_USERABORT, so a wait in the new run ends only on its own events.
//
// Threads: Notify comes from any thread (streaming threads) and never blocks on the graph; the
// graph calls BeginRun/SetState under its own lock; the application waits in GetEvent and
// WaitForCompletion without the graph's lock. One mutex guards everything here.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "streams.h"

namespace plat::media {

class EventQueue {
 public:
  // --- the graph --------------------------------------------------------------------------------
  // A run begins with these renderers (weak pointers, compared by address).
  void BeginRun(const std::vector<IBaseFilter*>& renderers);
  // The graph's state after a change; stopping ends the run and wakes every wait.
  void SetState(FILTER_STATE state);
  // How the current (or, after a stop, the last) run went: S_OK once it completed without an
  // error or abort event; the first such event's code (E_ABORT for a user abort, E_FAIL when
  // an error carried no failure code); VFW_E_WRONG_STATE while it has not completed.
  HRESULT RunOutcome();

  // --- filters (any thread) -------------------------------------------------------------------
  HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2);

  // --- the application ---------------------------------------------------------------------------
  // The next event, waiting up to msTimeout ms (negative: for ever). E_ABORT when none came.
  HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout);
  // Waits for the next EC_COMPLETE, EC_ERRORABORT or EC_USERABORT that no wait has ended on
  // yet. It takes nothing from the queue: every event, the one that ended the wait included,
  // stays there with its parameters for GetEvent, so the cause of an abort (its HRESULT) can
  // still be read. VFW_E_WRONG_STATE when the graph is not running or stops during the wait;
  // E_ABORT (and *code 0) when msTimeout ms pass first.
  HRESULT WaitForCompletion(LONG msTimeout, LONG* code);
  // Only EC_COMPLETE has default handling here; other codes answer S_FALSE.
  HRESULT CancelDefaultHandling(LONG code);
  HRESULT RestoreDefaultHandling(LONG code);
  // AM_MEDIAEVENT_NONOTIFY (1) drops every event until the flags are cleared.
  HRESULT SetNotifyFlags(LONG flags);
  LONG NotifyFlags();

 private:
  struct Event {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
    bool waited = false;  // a wait has ended on it
  };
  void PushLocked(const Event& e);
  void CompleteLocked(LONG_PTR status, LONG_PTR filter);

  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::deque<Event> m_events;
  FILTER_STATE m_state = State_Stopped;
  unsigned m_run = 0;  // counts runs, so a wait notices a stop and restart
  bool m_inRun = false;
  std::vector<IBaseFilter*> m_pending;  // renderers of the run not yet complete
  bool m_completePosted = false;
  HRESULT m_completeStatus = S_OK;
  HRESULT m_runError = S_OK;  // the run's first error or abort
  bool m_defaultComplete = true;
  LONG m_notifyFlags = 0;
};

}  // namespace plat::media
