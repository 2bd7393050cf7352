// The media streaming platform in one include: interfaces and records (strmif.h), identifiers
// (uuids.h), event codes (evcode.h) and result codes (vfwmsgs.h). Filter modules include the
// base classes (baseclasses/streams.h), which include this.
#pragma once

#include "wintypes.h"
#include "strmif.h"
#include "uuids.h"
#include "evcode.h"
#include "vfwmsgs.h"
