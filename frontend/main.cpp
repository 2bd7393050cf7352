// "Movrin GUI.exe", the front-end wizard: one window, frmMain. Showing it loads it, and its
// load handler (form_load.cpp) may end the program before it is ever shown: without the
// converter, and after a command-line conversion.
#include "forms/forms.h"
#include "frm_main.h"

int main() {
  frmMain form;
  form.Show();
  return forms::Run();
}
