// The pacing floor of the converter, for bench/convert_bench.sh (run by hand, never by CI): a
// process that does nothing but FRAMES pauses of 5 ms through the platform's Sleep, as the Vok
// source pauses after every frame. Started beside a conversion of a movie of FRAMES frames,
// its wall time is what the conversion could take at best.
//
//   movrin_sleep_loop FRAMES
#include <cstdio>
#include <cstdlib>

#include "windows.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: movrin_sleep_loop FRAMES\n");
    return 2;
  }
  const unsigned long frames = std::strtoul(argv[1], nullptr, 10);
  for (unsigned long i = 0; i < frames; ++i) Sleep(5);
  return 0;
}
