// The base classes of the media streaming platform, in one include: what a filter module
// derives its filters, pins and class table from. See each header for its locks and threads:
//   com_base.h        CBaseObject, CUnknown, DECLARE_IUNKNOWN
//   sync.h            CCritSec, CAutoLock, CAMEvent
//   worker_thread.h   CAMThread
//   media_type.h      CMediaType, FreeMediaType & co., FOURCCMap
//   media_sample.h    CMediaSample
//   allocator.h       CBaseAllocator, CMemAllocator
//   base_filter.h     CBaseFilter
//   base_pin.h        CBasePin
//   enumerators.h     CEnumPins, CEnumMediaTypes
//   output_pin.h      CBaseOutputPin
//   input_pin.h       CBaseInputPin
//   source_filter.h   CSource
//   source_stream.h   CSourceStream
//   class_factory.h   CFactoryTemplate, g_Templates, DllEntryPoint and the factory helpers
//   registration.h    AMovieDllRegisterServer2
#pragma once

#include "windows.h"
#include "dshow.h"

#include "com_base.h"
#include "sync.h"
#include "worker_thread.h"
#include "media_type.h"
#include "media_sample.h"
#include "allocator.h"
#include "base_filter.h"
#include "base_pin.h"
#include "enumerators.h"
#include "output_pin.h"
#include "input_pin.h"
#include "source_filter.h"
#include "source_stream.h"
#include "class_factory.h"
#include "registration.h"
