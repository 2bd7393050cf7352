// Content checks: which stream subtype, and so which source filter, a file's bytes call for.
// The graph manager's AddSourceFilter and the file source's Load (without a media type) ask
// here. The checks live in the registry, where the media module writes them when it registers:
//
//   HKCR\Media Type\{MEDIATYPE_Stream}\{subtype}
//     "0", "1", ...    REG_SZ  one check each; a file matches the subtype when any check matches
//     "Source Filter"  REG_SZ  the class identifier ("{...}") of the source filter to use
//
// A check is a comma-separated list of groups "offset,length,mask,bytes", and it matches when
// every group does: `length` bytes read at `offset` (decimal; a negative offset counts from the
// end of the file), ANDed with `mask` (hexadecimal, two digits per byte; empty for all ones),
// equal `bytes` (hexadecimal). The RIFF WAVE check is "0,4,,52494646,8,4,,57415645".
// A check that cannot be parsed, or that reads outside the file, does not match. Subtypes are
// tried in the registry's key order; a subtype without a usable "Source Filter" gets the file
// source (CLSID_AsyncReader).
//
// Thread safety: every function may be called from any thread (the registry serialises).
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "streams.h"

namespace plat::media {

// Reads exactly `length` bytes at `offset` into `out`; false when the file has fewer there.
using ReadAt = std::function<bool(LONGLONG offset, LONG length, BYTE* out)>;

struct ContentMatch {
  GUID subtype = MEDIASUBTYPE_NULL;
  CLSID sourceFilter = CLSID_AsyncReader;
};

// True when the check text matches the file (of `fileLength` bytes) that `read` reads.
bool ContentCheckMatches(const std::string& check, const ReadAt& read, LONGLONG fileLength);

// The first registered subtype whose checks match the file; false (and `match` left as
// MEDIASUBTYPE_NULL with the file source) when none does.
bool MatchContent(const ReadAt& read, LONGLONG fileLength, ContentMatch* match);

// MatchContent over an open file (positioned reads; the stream's position is left alone).
bool MatchFileContent(FILE* file, ContentMatch* match);

// Writes (bRegister) or removes the media module's own checks: RIFF WAVE -> MEDIASUBTYPE_WAVE,
// read by the file source. Writing twice equals once; removing what is absent succeeds.
HRESULT RegisterContentChecks(BOOL bRegister);

}  // namespace plat::media
