// The smallest C++ program that writes a line, linked statically: the floor of `corefit
// --version`, the cost of starting and ending a process that prints one line.
#include <cstdio>

int main() {
  std::fputs("corefit 1.0.0\n", stdout);
  return 0;
}
