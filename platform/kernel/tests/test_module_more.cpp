// The second resource blob of the test module, as a second resource script would give it.
#include "blob_builder.h"

namespace {
constexpr blob::Resource kItems[] = {{6, 3, blob::Text("From the second blob")}};
constexpr blob::Bytes kBlob = blob::Blob(kItems);
__attribute__((section(".movrin_rsrc"), used, aligned(8))) const std::array<unsigned char, kBlob.n> kResources =
    blob::Array<kBlob.n>(kBlob);
}  // namespace
