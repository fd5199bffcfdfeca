#include <cstdio>

int main() {
  std::puts("Quillmar");
  return 0;
}
