// The control interface of the Vok source filter, as its clients see it: the converter (which
// loads a movie, sets the codec mode, asks where the audio is and exports embedded audio) and
// the property page (which loads the path a user typed). The interface lives on the filter's
// output pin, not on the filter object: find the pin of direction PINDIR_OUTPUT and query it
// for IID_IVokSource. Its QueryInterface, AddRef and Release are the pin's, so a client can
// query back to IPin, and reference counts go to the filter.
//
// Call LoadFile, SetMode and ExportAudio while the filter is stopped. Paths are wide strings
// owned by the caller for the length of the call.
#pragma once

#include "wintypes.h"
#include "zmv_layout.h"  // ZmvAudioKind, what GetAudioKind reports

// {71427D99-B269-4640-9F78-FCADBD6E5726}: the filter class.
inline constexpr CLSID CLSID_VokSource = {0x71427D99, 0xB269, 0x4640, {0x9F, 0x78, 0xFC, 0xAD, 0xBD, 0x6E, 0x57, 0x26}};
// {2296E683-1FED-4444-A42B-B93F666E0310}: IVokSource.
inline constexpr IID IID_IVokSource = {0x2296E683, 0x1FED, 0x4444, {0xA4, 0x2B, 0xB9, 0x3F, 0x66, 0x6E, 0x03, 0x10}};
// {B394704A-5B01-4053-9E12-C0CCFA79EB7C}: the filter's property page.
inline constexpr CLSID CLSID_VokSourcePropertyPage = {
    0xB394704A, 0x5B01, 0x4053, {0x9E, 0x12, 0xC0, 0xCC, 0xFA, 0x79, 0xEB, 0x7C}};

// The slot order below is part of the contract: clients call through the function table.
struct IVokSource : IUnknown {
  // Loads the movie at `path` (replacing any loaded one) and offers its media type on the pin
  // with mode 2 (VOK1). E_POINTER for a null path, E_INVALIDARG when its narrow form exceeds
  // 255 bytes, E_FAIL when the file cannot be opened or has no complete trailer,
  // VFW_E_INVALID_FILE_FORMAT when its frame duration cannot be computed (TimeDivisor 0, or
  // INT_MIN / -1), E_OUTOFMEMORY when the media type cannot be built. After a failure the pin
  // holds no movie.
  STDMETHOD(LoadFile)(LPCWSTR path) PURE;
  // Writes the loaded movie's ZmvAudioKind through `kind`. E_POINTER for a null pointer,
  // E_UNEXPECTED before a movie was loaded.
  STDMETHOD(GetAudioKind)(LONG* kind) PURE;
  // 1 selects VOK0, 2 selects VOK1. While a movie is loaded and the pin is not connected the
  // offered media type follows at once.
  STDMETHOD(SetMode)(LONG mode) PURE;
  // Writes the movie's embedded audio region, byte for byte, to `path`, replacing the file
  // only once the whole region was copied. E_POINTER for a null path, E_UNEXPECTED before a
  // movie was loaded, E_FAIL when the movie has no embedded audio or the copy failed (an
  // existing file at `path` is then left as it was).
  STDMETHOD(ExportAudio)(LPCWSTR path) PURE;

 protected:
  ~IVokSource() = default;
};
