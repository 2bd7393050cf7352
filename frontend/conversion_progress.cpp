// ConversionProgress: the progress file set up for the converter, the converter found among
// this process's children, and its count read back.
#include "conversion_progress.h"

#include <cstdio>
#include <random>

#include "kernel/process.h"
#include "progress_record.h"

namespace {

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

// A new folder of this process in the user's temporary folder, made exclusively; "" when none
// can be made.
std::string MakeOwnFolder() {
  char temp[MAX_PATH];
  const DWORD n = GetTempPathA(sizeof temp, temp);
  if (n == 0 || n >= sizeof temp) return {};
  std::random_device random;
  for (int attempt = 0; attempt < 20; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "movrin-progress-%lx-%08x", static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned>(random()));
    const std::string folder = std::string(temp) + name;
    if (CreateDirectoryA(folder.c_str(), nullptr)) return folder;
  }
  return {};
}

}  // namespace

ConversionProgress::ConversionProgress() {
  folder_ = MakeOwnFolder();
  if (folder_.empty()) return;
  file_ = folder_ + "\\progress";
  if (!SetEnvironmentVariableA(kProgressFileVariable, file_.c_str())) file_.clear();
}

ConversionProgress::~ConversionProgress() {
  if (converter_) CloseHandle(converter_);
  SetEnvironmentVariableA(kProgressFileVariable, nullptr);
  if (!file_.empty()) DeleteFileA(file_.c_str());
  if (!folder_.empty()) RemoveDirectoryA(folder_.c_str());
}

std::optional<double> ConversionProgress::Done() {
  if (ended_) return std::nullopt;
  if (!converter_) converter_ = FindConverter();
  if (!converter_) return std::nullopt;
  DWORD status = 0;
  if (!GetExitCodeProcess(converter_, &status) || status != STILL_ACTIVE) {
    ended_ = true;
    return std::nullopt;
  }
  ConversionCount count;
  if (file_.empty() || !ReadProgressRecord(file_, &count)) return 0.0;
  return count.Share();
}
