// The component server the COM tests build (comtest.dll): one class with a class factory,
// the four exports, and resources compiled from test_server.rc. Shared by the server, the
// tests and the client program that creates the class from another process.
#pragma once

#include "windows.h"

// {5B1F3C2A-8D47-4E91-A6C3-0F2E9D7B4A11}
inline constexpr CLSID CLSID_ComTestObject = {
    0x5B1F3C2A, 0x8D47, 0x4E91, {0xA6, 0xC3, 0x0F, 0x2E, 0x9D, 0x7B, 0x4A, 0x11}};
// {5B1F3C2B-8D47-4E91-A6C3-0F2E9D7B4A11}
inline constexpr IID IID_IComTestCounter = {
    0x5B1F3C2B, 0x8D47, 0x4E91, {0xA6, 0xC3, 0x0F, 0x2E, 0x9D, 0x7B, 0x4A, 0x11}};

inline constexpr const char* kComTestKey = "CLSID\\{5B1F3C2A-8D47-4E91-A6C3-0F2E9D7B4A11}";
inline constexpr const char* kComTestName = "Component Test Object";

struct IComTestCounter : IUnknown {
  // Adds `amount` to this object's total and returns the new total.
  STDMETHOD(Add)(LONG amount, LONG* total) = 0;
  // How many objects of the server are alive and how many factory locks are held.
  STDMETHOD(GetServerState)(LONG* objects, LONG* locks) = 0;

 protected:
  ~IComTestCounter() = default;
};

// Resource ids of test_server.rc.
#define IDS_COMTEST_NAME 1
#define IDS_COMTEST_EMPTY 2
#define IDD_COMTEST 100
#define IDC_COMTEST_EDIT 1001
