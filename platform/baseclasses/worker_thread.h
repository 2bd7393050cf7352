// A worker thread with a command channel: the application thread sends a request with
// CallWorker and blocks until the worker answers it with Reply. The worker picks requests up
// with GetRequest (blocking) or looks for one between units of work with CheckRequest. A request
// stays pending until it is answered, so a worker that sees one with CheckRequest and leaves its
// loop can still take it with GetRequest and reply there.
//
// Only one CallWorker is in flight at a time (callers queue on m_AccessLock). The worker must
// not call CallWorker on itself.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "sync.h"

class CAMThread {
 public:
  CAMThread() = default;
  CAMThread(const CAMThread&) = delete;
  CAMThread& operator=(const CAMThread&) = delete;
  // Joins the thread if it still runs (Close); a derived class should Close in its own
  // destructor, since ThreadProc is its virtual.
  virtual ~CAMThread();

  // Starts the thread running ThreadProc. FALSE when one already runs or it cannot start.
  BOOL Create();
  // Sends `dwParam` and waits for the worker's Reply value. E_FAIL when no thread runs.
  DWORD CallWorker(DWORD dwParam);
  // Waits for the thread to end and forgets it; the worker must be on its way out (answered
  // an exit request). Never call from the worker.
  void Close();
  BOOL ThreadExists() const;

  // Worker side: the pending request, waiting for one if none is pending.
  DWORD GetRequest();
  // Worker side: TRUE and the pending request when one is pending; never waits.
  BOOL CheckRequest(DWORD* pParam);
  // Worker side: answers the pending request with `dw`.
  void Reply(DWORD dw);

  // Serializes the callers of CallWorker; derived classes may hold it around a sequence of calls.
  CCritSec m_AccessLock;
  // Free for the derived class's worker-side data.
  CCritSec m_WorkerLock;

 protected:
  // Runs on the worker thread; its return ends the thread.
  virtual DWORD ThreadProc() = 0;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_cond;
  std::thread m_thread;
  bool m_pending = false;
  bool m_replied = false;
  DWORD m_param = 0;
  DWORD m_reply = 0;
};
