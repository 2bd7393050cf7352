// See progress_record.h.
#include "progress_record.h"

#include <cstdio>
#include <vector>

#include "kernel/kernel.h"

namespace {

// A record line is short: the reader looks at the end of the file only.
constexpr long kTail = 128;

}  // namespace

double ConversionCount::Share() const {
  if (total <= 0 || written <= 0) return 0;
  return written >= total ? 1.0 : static_cast<double>(written) / static_cast<double>(total);
}

ProgressRecordWriter::ProgressRecordWriter() {
  char path[MAX_PATH * 4];
  const DWORD n = GetEnvironmentVariableA(kProgressFileVariable, path, sizeof path);
  if (n == 0 || n >= sizeof path) return;
  HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) m_file = h;
}

ProgressRecordWriter::~ProgressRecordWriter() {
  if (m_file) CloseHandle(m_file);
}

void ProgressRecordWriter::Append(const ConversionCount& count) {
  if (!m_file || count == m_last) return;
  char line[64];
  const int n = std::snprintf(line, sizeof line, "%lld %lld\n", static_cast<long long>(count.written),
                              static_cast<long long>(count.total));
  if (n <= 0 || n >= static_cast<int>(sizeof line)) return;
  DWORD written = 0;
  // One write per line: a reader sees all of it or none.
  if (WriteFile(m_file, line, static_cast<DWORD>(n), &written, nullptr) && written == static_cast<DWORD>(n))
    m_last = count;
}

bool ReadProgressRecord(const std::string& path, ConversionCount* count) {
  FILE* f = dos_fopen(path.c_str(), "rb");
  if (!f) return false;
  std::string tail;
  long from = 0;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    from = size > kTail ? size - kTail : 0;
    if (size > 0 && std::fseek(f, from, SEEK_SET) == 0) {
      std::vector<char> buffer(static_cast<size_t>(size - from));
      tail.assign(buffer.data(), std::fread(buffer.data(), 1, buffer.size(), f));
    }
  }
  std::fclose(f);
  // The last line that ends in a line feed, whole: one that the tail cut at its front is
  // not taken.
  const size_t end = tail.rfind('\n');
  if (end == std::string::npos) return false;
  const size_t before = end == 0 ? std::string::npos : tail.rfind('\n', end - 1);
  if (before == std::string::npos && from > 0) return false;
  const size_t start = before == std::string::npos ? 0 : before + 1;
  const std::string line = tail.substr(start, end - start);
  long long written = 0, total = 0;
  int used = 0;
  if (std::sscanf(line.c_str(), "%lld %lld%n", &written, &total, &used) != 2 || used != static_cast<int>(line.size()) ||
      written < 0 || total < 0)
    return false;
  count->written = written;
  count->total = total;
  return true;
}
