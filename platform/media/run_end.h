// How the graph manager tells a filter how a run ended, once every filter of the graph has
// stopped and every streaming thread has been joined: by then every event of the run has been
// posted, so the outcome is final. The file writer uses it to put its file in place only
// after a run that ended well. A private interface of the media module: no application sees it.
#pragma once

#include "streams.h"

namespace plat::media {

// {69E7E113-6EE5-4C08-B711-18AB0682F840}
inline constexpr GUID IID_IRunEndSink = {0x69E7E113, 0x6EE5, 0x4C08, {0xB7, 0x11, 0x18, 0xAB, 0x06, 0x82, 0xF8, 0x40}};

struct IRunEndSink : IUnknown {
  // Called on the thread that stopped the graph, with the graph's lock held. `outcome` is S_OK
  // when the run completed (every renderer reached its end) without an error or abort event,
  // otherwise the first error's code (E_ABORT for a user abort, VFW_E_WRONG_STATE for a run
  // stopped before it completed).
  STDMETHOD(RunEnded)(HRESULT outcome) PURE;

 protected:
  ~IRunEndSink() = default;
};

}  // namespace plat::media
