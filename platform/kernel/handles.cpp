// The table of kernel handles. Handle values are multiples of 4 from 0x100 up, so they are
// never null and never INVALID_HANDLE_VALUE, and a closed value is not handed out again
// soon (a stale handle is refused rather than reaching another object).
#include <map>
#include <mutex>

#include "internal.h"

namespace plat::kernel {
namespace {

struct Table {
  std::mutex lock;
  std::map<uintptr_t, std::shared_ptr<Object>> objects;
  uintptr_t next = 0x100;
};

Table& TheTable() {
  static Table* table = new Table;  // never destroyed: handles may be closed during exit
  return *table;
}

}  // namespace

HANDLE AddHandle(std::shared_ptr<Object> object) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> g(t.lock);
  uintptr_t value = t.next;
  t.next += 4;
  if (t.next >= 0x7FFFFFF0) t.next = 0x100;
  while (t.objects.count(value)) value += 4;
  t.objects[value] = std::move(object);
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<Object> FindHandle(HANDLE handle) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE handle) {
  std::shared_ptr<Object> doomed;  // destroyed outside the lock
  Table& t = TheTable();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) return false;
  doomed = std::move(it->second);
  t.objects.erase(it);
  return true;
}

}  // namespace plat::kernel
