#include <cstdio>

int main() {
  std::puts("🌸 Orvane - Universal UI & Visualization System");
  return 0;
}
