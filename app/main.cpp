// Pelvado's entry point. The slide-show window is not built yet: say so plainly and exit.
#include <cstdio>

int main() {
  std::puts("Pelvado: the slide-show window is not available yet in this build.");
  return 0;
}
