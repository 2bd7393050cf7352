// Turns a parsed script into the resource blob of kernel/resource_format.h and the blob into
// the C++ file that places it in a module's ".movrin_rsrc" section. Entries are sorted by
// type, then id; the blob is padded with zeros to a multiple of 8 bytes, so blobs of several
// scripts linked into one module follow each other without gaps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "script.h"

namespace rc {

std::vector<uint8_t> BuildBlob(const Script& script);

// A C++ translation unit defining the blob as a static array in the resource section.
// `source` names the script in the file's opening comment.
std::string BlobToCpp(const std::vector<uint8_t>& blob, const std::string& source);

}  // namespace rc
