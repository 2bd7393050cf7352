#include "blob_writer.h"

#include <cstdio>
#include <stdexcept>

#include "kernel/resource_format.h"

namespace rc {

namespace {

constexpr uint32_t kIcon = 3, kDialog = 5, kString = 6, kVersion = 16, kManifest = 24;

class Bytes {
 public:
  void U16(uint16_t v) {
    b_.push_back(static_cast<uint8_t>(v));
    b_.push_back(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void I16(int16_t v) { U16(static_cast<uint16_t>(v)); }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void Raw(const std::string& s) { b_.insert(b_.end(), s.begin(), s.end()); }
  void Str(const std::string& s) {
    U16(Count(s.size(), "text"));
    Raw(s);
  }
  static uint16_t Count(size_t n, const char* what) {
    if (n > 0xFFFF) throw std::length_error(std::string(what) + " too long for the resource layout");
    return static_cast<uint16_t>(n);
  }
  std::vector<uint8_t>& data() { return b_; }

 private:
  std::vector<uint8_t> b_;
};

struct Entry {
  uint32_t type;
  uint32_t id;
  std::vector<uint8_t> data;
};

std::vector<uint8_t> DialogData(const Dialog& d) {
  Bytes b;
  b.U32(d.style);
  b.U32(d.exStyle);
  b.I16(d.x);
  b.I16(d.y);
  b.I16(d.cx);
  b.I16(d.cy);
  b.U16(d.pointSize);
  b.Str(d.fontName);
  b.Str(d.caption);
  b.Str(d.className);
  b.U16(Bytes::Count(d.items.size(), "control list"));
  for (const DialogItem& it : d.items) {
    b.U32(it.style);
    b.U32(it.exStyle);
    b.I16(it.x);
    b.I16(it.y);
    b.I16(it.cx);
    b.I16(it.cy);
    b.I32(it.id);
    b.Str(it.className);
    b.Str(it.text);
  }
  return std::move(b.data());
}

std::vector<uint8_t> VersionData(const VersionInfo& v) {
  Bytes b;
  for (uint16_t p : v.fileVersion) b.U16(p);
  for (uint16_t p : v.productVersion) b.U16(p);
  b.U32(v.fileFlagsMask);
  b.U32(v.fileFlags);
  b.U32(v.fileOS);
  b.U32(v.fileType);
  b.U32(v.fileSubtype);
  b.U16(Bytes::Count(v.blocks.size(), "block list"));
  for (const VersionStringBlock& block : v.blocks) {
    b.Str(block.name);
    b.U16(Bytes::Count(block.values.size(), "value list"));
    for (const auto& [key, value] : block.values) {
      b.Str(key);
      b.Str(value);
    }
  }
  b.U16(Bytes::Count(v.translations.size(), "translation list"));
  for (const auto& [language, codePage] : v.translations) {
    b.U16(language);
    b.U16(codePage);
  }
  return std::move(b.data());
}

std::vector<uint8_t> Of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

std::vector<uint8_t> BuildBlob(const Script& script) {
  std::vector<Entry> entries;  // built in (type, id) order: maps are sorted by id
  for (const auto& [id, bytes] : script.icons) entries.push_back({kIcon, id, Of(bytes)});
  for (const auto& [id, d] : script.dialogs) entries.push_back({kDialog, id, DialogData(d)});
  for (const auto& [id, s] : script.strings) entries.push_back({kString, id, Of(s)});
  for (const auto& [id, v] : script.versions) entries.push_back({kVersion, id, VersionData(v)});
  for (const auto& [id, bytes] : script.manifests) entries.push_back({kManifest, id, Of(bytes)});

  Bytes out;
  out.Raw(std::string(plat::rsrc::kMagic, 4));
  out.U32(plat::rsrc::kVersion);
  out.U32(static_cast<uint32_t>(entries.size()));
  uint64_t offset = 12 + 16 * static_cast<uint64_t>(entries.size());
  for (const Entry& e : entries) {
    if (offset + e.data.size() > 0xFFFFFFFFu) throw std::length_error("resources larger than 4 GiB");
    out.U32(e.type);
    out.U32(e.id);
    out.U32(static_cast<uint32_t>(offset));
    out.U32(static_cast<uint32_t>(e.data.size()));
    offset += e.data.size();
  }
  std::vector<uint8_t>& blob = out.data();
  for (const Entry& e : entries) blob.insert(blob.end(), e.data.begin(), e.data.end());
  while (blob.size() % 8) blob.push_back(0);
  return std::move(blob);
}

std::string BlobToCpp(const std::vector<uint8_t>& blob, const std::string& source) {
  std::string out;
  out += "// The resources of " + source + ", compiled by movrin_rc. Rebuilt from the script by\n";
  out += "// the build; the layout is that of platform/kernel/resource_format.h.\n";
  out += "__attribute__((section(\".movrin_rsrc\"), used, aligned(8)))\n";
  out += "static const unsigned char movrin_resources[" + std::to_string(blob.size()) + "] = {";
  char hex[8];
  for (size_t i = 0; i < blob.size(); ++i) {
    out += i % 16 == 0 ? "\n    " : " ";
    std::snprintf(hex, sizeof hex, "0x%02x,", blob[i]);
    out += hex;
  }
  out += "\n};\n";
  return out;
}

}  // namespace rc
