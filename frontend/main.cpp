// "Movrin GUI.exe", the front-end wizard: one window, frmMain. Showing it loads it, and its
// load handler (form_load.cpp) may end the program before it is ever shown: without the
// converter, and after a command-line conversion. A signal ends it by the path of closing
// the window, with the status a shell gives a program the signal ended.
#include "forms/forms.h"
#include "frm_main.h"
#include "program_end.h"

int main() {
  frmMain form;
  form.Show();
  forms::Run();
  return EndStatus();  // 0, or 128 + the signal that ended it
}
