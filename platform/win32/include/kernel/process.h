// The Windows build's stand-in for our process header: processes, the tool-help snapshot,
// EnumProcesses and NtQueryInformationProcess are Windows' own.
#pragma once

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#ifndef STATUS_SUCCESS
#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
#endif
