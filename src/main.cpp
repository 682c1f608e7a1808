// The process entry.
#include <cstdio>

int main() {
  std::puts("Vantrel 0.1.0");
  return 0;
}
