// For tests that drive filters without the graph manager: what the graph manager does once
// every filter of a run has stopped, telling a filter how the run ended.
#pragma once

#include "run_end.h"

inline void EndRun(IBaseFilter* filter, HRESULT outcome) {
  plat::media::IRunEndSink* sink = nullptr;
  if (SUCCEEDED(filter->QueryInterface(plat::media::IID_IRunEndSink, reinterpret_cast<void**>(&sink))) && sink) {
    sink->RunEnded(outcome);
    sink->Release();
  }
}
