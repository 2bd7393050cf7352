// The reference of the wizard's first window, for bench/convert_bench.sh (run by hand, never by
// CI): the least an FLTK program does to show a window, one empty window of the wizard's size,
// shown at once. It runs until it is killed.
//
//   movrin_empty_window
#include <FL/Fl.H>
#include <FL/Fl_Window.H>

int main() {
  Fl_Window window(480, 360, "Empty");
  window.end();
  window.show();
  return Fl::run();
}
