/*
 * Encodes an RGBA pixel buffer as a PNG, in memory or to disk. encode_png checks the size, drops
 * the alpha channel if the image is opaque, then passes the rows through filtered_rows and
 * deflated before put_chunk frames the result. write_png encodes first and touches the disk
 * afterwards, so a buffer of the wrong size throws before any file is written.
 */
#include <zlib.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "orvane/core/base/atomic_file.hpp"
#include "orvane/render/pixel_renderer.hpp"

namespace orvane::render {
namespace {

// Appends big-endian, as PNG requires, whatever the host's byte order: 258 becomes 00 00 01 02.
void put32(std::string& out, std::uint32_t v) {
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                         static_cast<char>(v)};
  out.append(bytes, 4);
}

void put_chunk(std::string& out, const char* type, std::string_view data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  // The checksum covers type and data but not the length, so its start is marked after the length
  // is written.
  const std::size_t from = out.size();
  out.append(type, 4);
  out.append(data);
  put32(out, static_cast<std::uint32_t>(
                 crc32(0, reinterpret_cast<const Bytef*>(out.data() + from), static_cast<uInt>(out.size() - from))));
}

// Picks whichever of left, above and upper left is nearest to a + b - c. Ties go to a, then b, and
// a decoder repeats that order, so it must not change. With a=10, b=20, c=15 the estimate is 15
// and c wins.
std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Each row takes the filter whose bytes, read as signed, add up to the least: the usual guess at
// what deflates best. `bpp`: 4 writes RGBA as it is, 3 drops the alpha of an opaque image.
std::string filtered_rows(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, int bpp) {
  const std::size_t row = static_cast<std::size_t>(width) * bpp;
  std::string out;
  out.reserve((row + 1) * height);
  // PNG treats the row above the first as zeros.
  std::vector<std::uint8_t> up(row, 0), cur(row);
  std::array<std::vector<std::uint8_t>, 5> tried;
  for (auto& t : tried) t.resize(row);
  for (std::uint32_t y = 0; y < height; ++y) {
    // The input stride is four bytes a pixel even when three are written.
    const std::uint8_t* in = rgba.data() + static_cast<std::size_t>(y) * width * 4;
    if (bpp == 4) std::memcpy(cur.data(), in, row);
    else
      for (std::size_t x = 0; x < width; ++x) std::memcpy(&cur[x * 3], in + x * 4, 3);
    std::array<std::uint64_t, 5> cost{};
    for (std::size_t i = 0; i < row; ++i) {
      // Predictions use the unfiltered neighbours one whole pixel back, with zero left of the
      // first pixel.
      const int a = i >= static_cast<std::size_t>(bpp) ? cur[i - bpp] : 0, b = up[i],
                c = i >= static_cast<std::size_t>(bpp) ? up[i - bpp] : 0, x = cur[i];
      // The position in this array is the PNG filter number written before the row. Differences
      // wrap modulo 256, so 5 - 250 is stored as 11.
      const std::uint8_t v[5] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x - a),
                                 static_cast<std::uint8_t>(x - b), static_cast<std::uint8_t>(x - (a + b) / 2),
                                 static_cast<std::uint8_t>(x - paeth(a, b, c))};
      for (int f = 0; f < 5; ++f) {
        tried[f][i] = v[f];
        cost[f] += static_cast<std::uint64_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(v[f]))));
      }
    }
    int best = 0;
    for (int f = 1; f < 5; ++f)
      if (cost[f] < cost[best]) best = f;
    // A row takes one byte more than its pixels, which the reserve above counts.
    out.push_back(static_cast<char>(best));
    out.append(reinterpret_cast<const char*>(tried[best].data()), row);
    // The raw row, not the filtered one, becomes the reference for the next.
    std::swap(up, cur);
  }
  return out;
}

std::string deflated(const std::string& raw) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK)
    throw std::runtime_error("PNG: cannot start the compressor");
  // deflateBound gives room for the whole stream, so one Z_FINISH call must end in Z_STREAM_END.
  // The state is released before the status is tested, so a failure does not leak it.
  std::string out(deflateBound(&z, raw.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (status != Z_STREAM_END) throw std::runtime_error("PNG: cannot compress the pixels");
  return out;
}

}  // namespace

std::string encode_png(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > kMaxPixmapDimension || height > kMaxPixmapDimension ||
      rgba.size() != static_cast<std::size_t>(width) * height * 4) {
    throw std::runtime_error("PNG: the pixel buffer does not match " + std::to_string(width) + "x" +
                             std::to_string(height));
  }
  std::string out("\x89PNG\r\n\x1a\n", 8);
  // The header data is 13 bytes: two sizes of four and five settings. Those settings contain zero
  // bytes, hence the explicit length when they are appended.
  std::string header;
  put32(header, width);
  put32(header, height);
  bool opaque = true;
  for (std::size_t i = 3; i < rgba.size() && opaque; i += 4) opaque = rgba[i] == 255;
  // 8 bits a channel; RGB for an opaque image, else straight RGBA; no interlace.
  header += std::string(opaque ? "\x08\x02\x00\x00\x00" : "\x08\x06\x00\x00\x00", 5);
  put_chunk(out, "IHDR", header);
  put_chunk(out, "IDAT", deflated(filtered_rows(rgba, width, height, opaque ? 3 : 4)));
  put_chunk(out, "IEND", {});
  return out;
}

void write_png(const std::filesystem::path& path, std::span<const std::uint8_t> rgba, std::uint32_t width,
               std::uint32_t height) {
  std::string png = encode_png(rgba, width, height);
  core::detail::AtomicWriteError error{};
  if (!core::detail::write_file_atomic(path, path.parent_path() / ("." + path.filename().string()), png, error)) {
    throw std::runtime_error("PNG: cannot write " + path.string() + ": " + error.code.message());
  }
}

}  // namespace orvane::render
