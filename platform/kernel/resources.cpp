// Resources: the blobs of a module's ".movrin_rsrc" section (layout in resource_format.h),
// read from the module's file on disk, so that GetFileVersionInfoA can read a file nobody
// loaded. Each linked resource script contributes one blob; the linker puts them one after
// the other (each is padded to 8 bytes), and their entries are read as one table.
//
// A file is read once per version of it (path, inode, size, time) and kept for the life of
// the process: HRSRC and the data pointers LoadResource hands out point into that copy and
// stay valid.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "internal.h"
#include "kernel/kernel.h"
#include "kernel/resource_format.h"

namespace {

struct Entry {
  uint32_t type;
  uint32_t id;
  const uint8_t* data;
  uint32_t size;
};

struct ResourceFile {
  std::vector<uint8_t> section;
  std::vector<Entry> entries;
};

struct Cache {
  std::mutex lock;
  std::map<std::tuple<std::string, dev_t, ino_t, off_t, int64_t>, std::unique_ptr<ResourceFile>> files;
  std::set<const Entry*> handed;  // every Entry an HRSRC may point at
};

Cache& TheCache() {
  static auto* cache = new Cache;  // never destroyed: handles into it outlive static destruction
  return *cache;
}

uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool ReadAt(int fd, void* out, size_t size, uint64_t offset) {
  auto* p = static_cast<uint8_t*>(out);
  while (size > 0) {
    ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// The bytes of the section ".movrin_rsrc" of an ELF64 file; empty when it has none.
// Returns false (with the last error set) when the file cannot be read or is no ELF64 file.
bool ReadSection(int fd, uint64_t fileSize, std::vector<uint8_t>& out) {
  Elf64_Ehdr eh;
  if (fileSize < sizeof eh || !ReadAt(fd, &eh, sizeof eh, 0) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return false;
  }
  if (eh.e_shoff == 0) return true;  // no section headers, so no resources
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shoff > fileSize) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return false;
  }
  uint64_t count = eh.e_shnum;
  uint64_t names = eh.e_shstrndx;
  Elf64_Shdr first;
  if (!ReadAt(fd, &first, sizeof first, eh.e_shoff)) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return false;
  }
  if (count == 0) count = first.sh_size;  // more sections than fit the header field
  if (names == SHN_XINDEX) names = first.sh_link;
  if (count > (fileSize - eh.e_shoff) / sizeof(Elf64_Shdr) || names >= count) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return false;
  }
  std::vector<Elf64_Shdr> headers(count);
  if (!ReadAt(fd, headers.data(), count * sizeof(Elf64_Shdr), eh.e_shoff)) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return false;
  }
  const Elf64_Shdr& strtab = headers[names];
  if (strtab.sh_offset > fileSize || strtab.sh_size > fileSize - strtab.sh_offset) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return false;
  }
  std::vector<char> strings(strtab.sh_size + 1, '\0');
  if (!ReadAt(fd, strings.data(), strtab.sh_size, strtab.sh_offset)) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return false;
  }
  for (const Elf64_Shdr& h : headers) {
    if (h.sh_name >= strtab.sh_size || std::strcmp(strings.data() + h.sh_name, plat::rsrc::kSectionName) != 0) continue;
    if (h.sh_type == SHT_NOBITS) return true;
    if (h.sh_offset > fileSize || h.sh_size > fileSize - h.sh_offset) {
      SetLastError(ERROR_BAD_EXE_FORMAT);
      return false;
    }
    out.resize(h.sh_size);
    if (!ReadAt(fd, out.data(), out.size(), h.sh_offset)) {
      SetLastError(ERROR_BAD_EXE_FORMAT);
      return false;
    }
    return true;
  }
  return true;
}

// Reads the blobs one after the other; a blob whose table does not fit ends the walk (the
// entries before it stay usable).
void ParseBlobs(ResourceFile& file) {
  const std::vector<uint8_t>& s = file.section;
  size_t pos = 0;
  while (pos + 12 <= s.size()) {
    if (std::memcmp(s.data() + pos, plat::rsrc::kMagic, 4) != 0) {
      pos += 8;  // alignment padding between blobs
      continue;
    }
    size_t room = s.size() - pos;
    uint32_t version = U32(s.data() + pos + 4), count = U32(s.data() + pos + 8);
    if (version != plat::rsrc::kVersion || count > (room - 12) / 16) return;
    uint64_t end = 12 + 16 * uint64_t(count);
    std::vector<Entry> found;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = s.data() + pos + 12 + 16 * i;
      uint64_t offset = U32(e + 8), size = U32(e + 12);
      if (offset > room || size > room - offset) return;
      found.push_back({U32(e), U32(e + 4), s.data() + pos + offset, static_cast<uint32_t>(size)});
      end = std::max(end, offset + size);
    }
    file.entries.insert(file.entries.end(), found.begin(), found.end());
    pos += static_cast<size_t>((end + 7) / 8 * 8);
  }
}

// The resources of a host file, read once; null with the last error set when the file
// cannot be read.
const ResourceFile* Load(const std::string& hostPath) {
  int fd = plat::OpenHostFile(hostPath, O_RDONLY);  // never waits on a fifo
  struct stat st;
  if (fd < 0) {
    if (::stat(hostPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  auto key = std::make_tuple(hostPath, st.st_dev, st.st_ino, st.st_size,
                             int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> g(cache.lock);
  auto it = cache.files.find(key);
  if (it != cache.files.end()) {
    ::close(fd);
    return it->second.get();
  }
  auto file = std::make_unique<ResourceFile>();
  bool ok = ReadSection(fd, static_cast<uint64_t>(st.st_size), file->section);
  ::close(fd);
  if (!ok) return nullptr;
  ParseBlobs(*file);
  for (const Entry& e : file->entries) cache.handed.insert(&e);
  return (cache.files[key] = std::move(file)).get();
}

const ResourceFile* LoadModule(HMODULE module) {
  std::string path = plat::kernel::ModulePath(module);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return Load(path);
}

// A numeric resource name: MAKEINTRESOURCEA(n) or the text "#n".
std::optional<uint32_t> IdOf(LPCSTR name) {
  if (IS_INTRESOURCE(name)) return static_cast<uint32_t>(reinterpret_cast<ULONG_PTR>(name));
  if (name[0] != '#' || !name[1]) return std::nullopt;
  uint64_t v = 0;
  for (const char* p = name + 1; *p; ++p) {
    if (*p < '0' || *p > '9' || v > 0xFFFF) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
  }
  if (v > 0xFFFF) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// Sets the last error and gives null when `type`/`id` is not in `file`.
const Entry* Find(const ResourceFile* file, uint32_t type, uint32_t id) {
  bool typeSeen = false;
  for (const Entry& e : file->entries) {
    if (e.type != type) continue;
    typeSeen = true;
    if (e.id == id) return &e;
  }
  if (file->entries.empty())
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  else
    SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

const Entry* Valid(HRSRC handle) {
  auto* e = reinterpret_cast<const Entry*>(handle);
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> g(cache.lock);
  return cache.handed.count(e) ? e : nullptr;
}

// --- version information ---------------------------------------------------------------
// GetFileVersionInfoA hands out one self-contained block that VerQueryValueA walks:
//   VersionHeader, then the translation DWORDs, the block records, the string records and
//   the NUL-terminated texts, every offset from the start of the block.
constexpr char kVersionMagic[4] = {'M', 'V', 'V', 'I'};

struct VersionHeader {
  char magic[4];
  uint32_t size;
  VS_FIXEDFILEINFO fixed;
  uint32_t translationCount, translationOffset;
  uint32_t blockCount, blockOffset;
};
struct BlockRecord {
  uint32_t nameOffset, stringCount, stringOffset;
};
struct StringRecord {
  uint32_t keyOffset, valueOffset, valueLength;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool U16(uint16_t& v) {
    if (end_ - p_ < 2) return ok_ = false;
    v = static_cast<uint16_t>(p_[0] | (p_[1] << 8));
    p_ += 2;
    return true;
  }
  bool U32(uint32_t& v) {
    uint16_t lo, hi;
    if (!U16(lo) || !U16(hi)) return false;
    v = uint32_t(lo) | (uint32_t(hi) << 16);
    return true;
  }
  bool Str(std::string& s) {
    uint16_t n;
    if (!U16(n) || end_ - p_ < n) return ok_ = false;
    s.assign(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return true;
  }
  bool ok() const { return ok_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  bool ok_ = true;
};

struct VersionBlock {
  std::string name;
  std::vector<std::pair<std::string, std::string>> strings;
};

// Builds the block of VerQueryValueA from an RT_VERSION entry; empty when it is malformed.
std::vector<uint8_t> BuildVersionBlock(const Entry& entry) {
  Reader r(entry.data, entry.size);
  uint16_t file[4] = {}, product[4] = {};
  for (auto& v : file) r.U16(v);
  for (auto& v : product) r.U16(v);
  VS_FIXEDFILEINFO fixed{};
  fixed.dwSignature = 0xFEEF04BD;
  fixed.dwStrucVersion = 0x00010000;
  fixed.dwFileVersionMS = (uint32_t(file[0]) << 16) | file[1];
  fixed.dwFileVersionLS = (uint32_t(file[2]) << 16) | file[3];
  fixed.dwProductVersionMS = (uint32_t(product[0]) << 16) | product[1];
  fixed.dwProductVersionLS = (uint32_t(product[2]) << 16) | product[3];
  r.U32(fixed.dwFileFlagsMask);
  r.U32(fixed.dwFileFlags);
  r.U32(fixed.dwFileOS);
  r.U32(fixed.dwFileType);
  r.U32(fixed.dwFileSubtype);
  uint16_t blockCount = 0;
  r.U16(blockCount);
  std::vector<VersionBlock> blocks(r.ok() ? blockCount : 0);
  for (auto& b : blocks) {
    uint16_t n = 0;
    r.Str(b.name);
    r.U16(n);
    for (uint16_t i = 0; i < n && r.ok(); ++i) {
      std::string k, v;
      r.Str(k);
      r.Str(v);
      b.strings.emplace_back(k, v);
    }
  }
  uint16_t translationCount = 0;
  r.U16(translationCount);
  std::vector<uint32_t> translations;
  for (uint16_t i = 0; i < translationCount && r.ok(); ++i) {
    uint16_t language = 0, codePage = 0;
    r.U16(language);
    r.U16(codePage);
    translations.push_back(uint32_t(language) | (uint32_t(codePage) << 16));
  }
  if (!r.ok()) return {};

  size_t stringCount = 0;
  for (const auto& b : blocks) stringCount += b.strings.size();
  std::vector<uint8_t> out(sizeof(VersionHeader) + 4 * translations.size() + sizeof(BlockRecord) * blocks.size() +
                           sizeof(StringRecord) * stringCount);
  auto addText = [&out](const std::string& text) {
    uint32_t at = static_cast<uint32_t>(out.size());
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    return at;
  };
  VersionHeader h{};
  std::memcpy(h.magic, kVersionMagic, 4);
  h.fixed = fixed;
  h.translationCount = static_cast<uint32_t>(translations.size());
  h.translationOffset = sizeof(VersionHeader);
  h.blockCount = static_cast<uint32_t>(blocks.size());
  h.blockOffset = h.translationOffset + 4 * h.translationCount;
  std::memcpy(out.data() + h.translationOffset, translations.data(), 4 * translations.size());
  uint32_t stringAt = h.blockOffset + static_cast<uint32_t>(sizeof(BlockRecord) * blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    BlockRecord br{addText(blocks[i].name), static_cast<uint32_t>(blocks[i].strings.size()), stringAt};
    for (const auto& [k, v] : blocks[i].strings) {
      StringRecord sr{addText(k), addText(v), static_cast<uint32_t>(v.size())};
      std::memcpy(out.data() + stringAt, &sr, sizeof sr);
      stringAt += sizeof sr;
    }
    std::memcpy(out.data() + h.blockOffset + i * sizeof(BlockRecord), &br, sizeof br);
  }
  while (out.size() % 4) out.push_back(0);
  h.size = static_cast<uint32_t>(out.size());
  std::memcpy(out.data(), &h, sizeof h);
  return out;
}

// The version block of a file; empty with the last error set when there is none.
std::vector<uint8_t> VersionBlockOf(LPCSTR path) {
  if (!path || !*path) {
    SetLastError(path ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return {};
  }
  std::string host = plat::HostPath(path);
  if (host.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  const ResourceFile* file = Load(host);
  if (!file) return {};
  const Entry* version = nullptr;
  for (const Entry& e : file->entries)
    if (e.type == RT_VERSION_ID && (!version || e.id < version->id)) version = &e;
  if (!version) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return {};
  }
  std::vector<uint8_t> block = BuildVersionBlock(*version);
  if (block.empty()) SetLastError(13);  // ERROR_INVALID_DATA
  return block;
}

}  // namespace

extern "C" {

HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
  if (!lpName || !lpType) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const ResourceFile* file = LoadModule(hModule);
  if (!file) return nullptr;
  auto type = IdOf(lpType);
  auto id = IdOf(lpName);
  if (!type) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  if (!id) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HRSRC>(const_cast<Entry*>(Find(file, *type, *id)));
}

HGLOBAL WINAPI LoadResource(HMODULE, HRSRC hResInfo) {
  const Entry* e = Valid(hResInfo);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return const_cast<uint8_t*>(e->data);
}

LPVOID WINAPI LockResource(HGLOBAL hResData) { return hResData; }

DWORD WINAPI SizeofResource(HMODULE, HRSRC hResInfo) {
  const Entry* e = Valid(hResInfo);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return e->size;
}

int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
  if (!lpBuffer || cchBufferMax <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  lpBuffer[0] = '\0';
  const ResourceFile* file = LoadModule(hInstance);
  const Entry* e = file ? Find(file, RT_STRING_ID, uID) : nullptr;
  if (!e) return 0;
  size_t n = std::min<size_t>(e->size, static_cast<size_t>(cchBufferMax) - 1);
  std::memcpy(lpBuffer, e->data, n);
  lpBuffer[n] = '\0';
  return static_cast<int>(n);
}

DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
  if (lpdwHandle) *lpdwHandle = 0;
  return static_cast<DWORD>(VersionBlockOf(lptstrFilename).size());
}

// A buffer smaller than the block is refused (ERROR_INSUFFICIENT_BUFFER) rather than filled
// with a cut block VerQueryValueA could not trust.
BOOL WINAPI GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
  if (!lpData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<uint8_t> block = VersionBlockOf(lptstrFilename);
  if (block.empty()) return FALSE;
  if (dwLen < block.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(lpData, block.data(), block.size());
  return TRUE;
}

BOOL WINAPI VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
  if (!pBlock || !lpSubBlock || !lplpBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* base = static_cast<const uint8_t*>(pBlock);
  VersionHeader h;
  std::memcpy(&h, base, sizeof h);
  if (std::memcmp(h.magic, kVersionMagic, 4) != 0 || h.size < sizeof h) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::string> parts;
  for (const char* p = lpSubBlock; *p;) {
    while (*p == '\\') ++p;
    const char* start = p;
    while (*p && *p != '\\') ++p;
    if (p > start) parts.emplace_back(start, p);
  }
  auto answer = [&](const void* where, size_t length) {
    *lplpBuffer = const_cast<void*>(where);
    if (puLen) *puLen = static_cast<UINT>(length);
    return TRUE;
  };
  using plat::kernel::EqualsNoCase;
  auto fits = [&](uint64_t offset, uint64_t length) { return offset <= h.size && length <= h.size - offset; };
  if (parts.empty()) return answer(base + offsetof(VersionHeader, fixed), sizeof(VS_FIXEDFILEINFO));
  if (parts.size() == 2 && EqualsNoCase(parts[0], "VarFileInfo") && EqualsNoCase(parts[1], "Translation") &&
      h.translationCount > 0 && fits(h.translationOffset, 4ull * h.translationCount))
    return answer(base + h.translationOffset, 4 * h.translationCount);
  if (parts.size() == 3 && EqualsNoCase(parts[0], "StringFileInfo") &&
      fits(h.blockOffset, uint64_t(sizeof(BlockRecord)) * h.blockCount)) {
    for (uint32_t i = 0; i < h.blockCount; ++i) {
      BlockRecord br;
      std::memcpy(&br, base + h.blockOffset + i * sizeof br, sizeof br);
      if (!fits(br.nameOffset, 1) || !fits(br.stringOffset, uint64_t(sizeof(StringRecord)) * br.stringCount)) break;
      if (!EqualsNoCase(reinterpret_cast<const char*>(base + br.nameOffset), parts[1])) continue;
      for (uint32_t j = 0; j < br.stringCount; ++j) {
        StringRecord sr;
        std::memcpy(&sr, base + br.stringOffset + j * sizeof sr, sizeof sr);
        if (!fits(sr.keyOffset, 1) || !fits(sr.valueOffset, uint64_t(sr.valueLength) + 1)) break;
        if (EqualsNoCase(reinterpret_cast<const char*>(base + sr.keyOffset), parts[2]))
          return answer(base + sr.valueOffset, sr.valueLength + 1);  // the NUL counts, as on Windows
      }
    }
  }
  *lplpBuffer = nullptr;
  if (puLen) *puLen = 0;
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return FALSE;
}

}  // extern "C"
