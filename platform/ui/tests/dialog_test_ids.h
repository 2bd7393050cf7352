// Identifiers shared by dialog_test.rc and the dialog and property page tests.
#pragma once
#define IDS_TEST_TITLE 100
#define IDD_TEST_PAGE 101
#define IDD_TEST_MODAL 102
#define IDC_TEST_PATH 1007
