// CMediaType: an AM_MEDIA_TYPE that owns its format block, plus the helpers for plain
// AM_MEDIA_TYPE records (enumerators, ConnectionMediaType and samples hand those out).
//
// A new CMediaType has every identifier null, fixed-size samples with a sample size of 1, no
// temporal compression and no format block. Format blocks always come from CoTaskMemAlloc, so
// a type can be handed to a caller that frees it with FreeMediaType/DeleteMediaType. Equality
// compares the major type, subtype, format type, format length and the format bytes; the
// sample fields and pUnk take no part. Not thread-safe: the owner locks.
#pragma once

#include "com_base.h"

class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();
  // A type with the given major type and nothing else set.
  explicit CMediaType(const GUID* majortype);
  CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr = nullptr);
  CMediaType(const CMediaType& rt, HRESULT* phr = nullptr);
  ~CMediaType();

  // Copies (format block included). On a failed allocation the type is left reset.
  CMediaType& operator=(const AM_MEDIA_TYPE& rt);
  CMediaType& operator=(const CMediaType& rt);
  bool operator==(const CMediaType& rt) const;
  bool operator!=(const CMediaType& rt) const { return !(*this == rt); }
  HRESULT Set(const CMediaType& rt);
  HRESULT Set(const AM_MEDIA_TYPE& rt);  // E_OUTOFMEMORY when the format block cannot be copied

  // A major type is set.
  BOOL IsValid() const;

  const GUID* Type() const { return &majortype; }
  void SetType(const GUID* ptype) { majortype = *ptype; }
  const GUID* Subtype() const { return &subtype; }
  void SetSubtype(const GUID* ptype) { subtype = *ptype; }
  const GUID* FormatType() const { return &formattype; }
  void SetFormatType(const GUID* pformattype) { formattype = *pformattype; }
  BOOL IsFixedSize() const { return bFixedSizeSamples; }
  BOOL IsTemporalCompressed() const { return bTemporalCompression; }
  ULONG GetSampleSize() const;  // 0 for variable-sized samples
  void SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }
  // A size of 0 makes samples variable-sized and leaves lSampleSize as it was; any other size
  // makes them fixed-size of that size.
  void SetSampleSize(ULONG sz);
  void SetVariableSize() { bFixedSizeSamples = FALSE; }

  ULONG FormatLength() const { return cbFormat; }
  BYTE* Format() const { return pbFormat; }
  // Replaces the format block with a copy of `length` bytes. FALSE when out of memory.
  BOOL SetFormat(const BYTE* pFormat, ULONG length);
  // Frees the format block: no format, length 0 (the format type is left as it is).
  void ResetFormatBuffer();
  // A new uninitialised format block of `length` bytes, replacing the old
  // one; null when out of memory (the old block is then kept).
  BYTE* AllocFormatBuffer(ULONG length);
  // Grows or shrinks the format block, keeping the leading bytes; null when out of memory.
  BYTE* ReAllocFormatBuffer(ULONG length);
  // Back to the initial state, freeing the format block (and releasing pUnk).
  void InitMediaType();

  // Every field this type sets (non-null) is equal in `ptype`; a null major type, subtype or
  // format type here matches anything.
  BOOL MatchesPartial(const CMediaType* ptype) const;
  // The major type, subtype or format type is null.
  BOOL IsPartiallySpecified() const;
};

// Frees what a type owns (format block, pUnk) and zeroes those fields; the record itself stays.
void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt);
// FreeMediaType, then CoTaskMemFree of the record. Null is ignored.
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt);
// A CoTaskMemAlloc copy of *pSrc with its own format block; null when out of memory.
AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc);
// Copies *pSrc into *pmtTarget (whose own contents are overwritten, not freed). E_OUTOFMEMORY
// leaves the target without a format block.
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);

// A GUID in the FOURCC subtype pattern {XXXXXXXX-0000-0010-8000-00AA00389B71}.
class FOURCCMap : public GUID {
 public:
  FOURCCMap() : GUID(Subtype(0)) {}
  explicit FOURCCMap(DWORD fourcc) : GUID(Subtype(fourcc)) {}
  explicit FOURCCMap(const GUID* pGuid) : GUID(*pGuid) {}
  DWORD GetFOURCC() const { return Data1; }
  void SetFOURCC(DWORD fourcc) { *static_cast<GUID*>(this) = Subtype(fourcc); }

 private:
  static constexpr GUID Subtype(DWORD fourcc) {
    return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  }
};
