// Ids shared by sample.rc and the test that reads its compiled blob back.
#pragma once

#define IDS_BANNER 1
#define IDS_TITLE 100
#define IDD_PAGE 101
#define IDD_ABOUT (IDD_PAGE + 1)
#define IDC_PATH 1007
#define IDI_APP 7

#ifndef RC_INVOKED
// Only C++ sees this; the resource compiler reads nothing but the directives of a header.
inline constexpr int kSampleStringCount = 2;
#endif
