#include <cstdio>

int main() {
  std::puts("BrevaLink " BREVALINK_VERSION);
  return 0;
}
