// Fuzz entry of the key decoder: any bytes, fed whole and in pieces, must decode without a
// fault, and feeding them in pieces gives the same keys as feeding them at once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "orvane/tui/keys.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orvane::tui::KeyDecoder;
  using orvane::tui::KeyEvent;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  KeyDecoder whole;
  auto a = whole.feed(bytes);
  for (auto& k : whole.flush()) a.push_back(k);
  KeyDecoder pieces;
  std::vector<KeyEvent> b;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    for (auto& k : pieces.feed(bytes.substr(i, 1))) b.push_back(k);
  for (auto& k : pieces.flush()) b.push_back(k);
  if (a != b) std::abort();
  return 0;
}

#ifdef ORVANE_FUZZ_DRIVER
// Runs the entry over every file named (directories: their files), or standard input.
int main(int argc, char** argv) {
  auto run = [](const std::string& text) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  if (argc < 2) {
    std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    run(in);
    return 0;
  }
  std::size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::directory_iterator(p)) files.push_back(e.path());
    } else {
      files.push_back(p);
    }
    for (const auto& f : files) {
      std::ifstream s(f, std::ios::binary);
      run(std::string((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>()));
      ++count;
    }
  }
  std::printf("%zu inputs decoded\n", count);
  return 0;
}
#endif
