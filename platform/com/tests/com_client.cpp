// com_client: creates the test class in its own process, as the converter creates the
// source filter, and reports on standard output what it saw:
//   create 0x00000000
//   total 7
//   refs 2 1 0
// Exit status 0 when the object was created and behaved, 2 when creation failed, 1 when
// the object misbehaved.
#include <cstdio>

#include "test_server.h"

int main() {
  HRESULT hr = CoInitialize(nullptr);
  if (FAILED(hr)) {
    std::printf("coinitialize 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
  }
  IComTestCounter* counter = nullptr;
  hr = CoCreateInstance(CLSID_ComTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IComTestCounter,
                        reinterpret_cast<void**>(&counter));
  std::printf("create 0x%08X\n", static_cast<unsigned>(hr));
  if (FAILED(hr) || !counter) {
    CoUninitialize();
    return 2;
  }
  LONG total = 0;
  counter->Add(5, &total);
  counter->Add(2, &total);
  std::printf("total %d\n", static_cast<int>(total));
  ULONG up = counter->AddRef();
  ULONG down = counter->Release();
  ULONG last = counter->Release();
  std::printf("refs %u %u %u\n", static_cast<unsigned>(up), static_cast<unsigned>(down), static_cast<unsigned>(last));
  CoUninitialize();
  return total == 7 && up == 2 && down == 1 && last == 0 ? 0 : 1;
}
