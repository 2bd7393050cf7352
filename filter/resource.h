// Resource identifiers of tsvoksrc.ax, shared by its resource script and its code. The
// property page's title string and dialog live in the module's script too.
#pragma once

#define IDS_VOKSOURCE_PAGE_TITLE 100
#define IDD_VOKSOURCE_PAGE 101
#define IDC_VOKSOURCE_FILE_PATH 1007
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
