// ConversionProgress: the converter found among this process's children, its read count
// against the size of what it converts.
#include "conversion_progress.h"

#include <algorithm>

#include "kernel/process.h"
#include "path_utils.h"

namespace {

// The size of a file, 0 when it cannot be read.
double SizeOf(const std::string& path) {
  try {
    return FileExist(path) ? static_cast<double>(FileLen(path)) : 0;
  } catch (...) {
    return 0;
  }
}

// A running child of this process started from movrin.exe, opened; null when there is none.
HANDLE FindConverter() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE || snapshot == nullptr) return nullptr;
  const DWORD self = GetCurrentProcessId();
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  HANDLE found = nullptr;
  for (BOOL more = Process32First(snapshot, &entry); more && !found; more = Process32Next(snapshot, &entry)) {
    if (entry.th32ParentProcessID != self || lstrcmpiA(entry.szExeFile, "movrin.exe") != 0) continue;
    found = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return found;
}

}  // namespace

ConversionProgress::ConversionProgress(const std::string& Source) {
  const std::string source = Trim(Source);
  total_ = SizeOf(source);
  if (source.size() > 3) total_ += SizeOf(source.substr(0, source.size() - 3) + "zau");
}

ConversionProgress::~ConversionProgress() {
  if (converter_) CloseHandle(converter_);
}

std::optional<double> ConversionProgress::Done() {
  if (ended_) return std::nullopt;
  if (!converter_) converter_ = FindConverter();
  if (!converter_) return std::nullopt;
  DWORD status = 0;
  IO_COUNTERS io{};
  if (!GetExitCodeProcess(converter_, &status) || status != STILL_ACTIVE || !GetProcessIoCounters(converter_, &io)) {
    ended_ = true;
    return std::nullopt;
  }
  if (total_ <= 0) return 0.0;
  return std::clamp(static_cast<double>(io.ReadTransferCount) / total_, 0.0, 1.0);
}
