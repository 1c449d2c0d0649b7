/*
 * Chooses a response encoding from an accept-encoding header and produces the encoded body with
 * zlib, Brotli or Zstandard. choose_encoding weighs the header's items through read_q and settles
 * on one Encoding, which encoding_name turns into its token and compress turns into bytes.
 * compress gives an empty optional both on encoder failure and for Identity, so a caller needs the
 * plain body at hand. compressible_type is a separate test on the content type, and compress does
 * not consult it.
 */
#include "compress.hpp"

#include "orvane/web/http.hpp"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <array>
#include <cstdlib>

namespace orvane::web::detail {

namespace {

std::string lower_trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return ascii_lower(s);
}

// q-value in thousandths; -1 when unreadable.
int read_q(std::string_view params) {
  while (!params.empty()) {
    auto semi = params.find(';');
    std::string p = lower_trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    // Other parameters are passed over; the first q found decides, and later ones are not read.
    if (!p.starts_with("q=")) continue;
    std::string_view v = std::string_view(p).substr(2);
    // Five characters hold the longest form, such as "0.125": one digit, the point and three
    // decimals.
    if (v.empty() || v.size() > 5) return -1;
    if (v[0] == '1') {
      // After a leading 1 just points and zeros may follow, so "1.000" gives 1000 and "1.5" is
      // unreadable.
      for (char c : v.substr(1)) if (c != '.' && c != '0') return -1;
      return 1000;
    }
    if (v[0] != '0') return -1;
    if (v.size() == 1) return 0;
    if (v[1] != '.') return -1;
    // Each decimal adds its digit times 100, 10, then 1: "0.85" gives 800 + 50 = 850.
    int q = 0, scale = 100;
    for (char c : v.substr(2)) {
      if (c < '0' || c > '9') return -1;
      q += (c - '0') * scale;
      scale /= 10;
    }
    return q;
  }
  return 1000;
}

int zlib_compress(std::string_view data, std::string& out, int window_bits) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return -1;
  // The bound is asked for after deflateInit2 because it depends on the stream's settings; with
  // that much room one Z_FINISH call can complete.
  out.resize(deflateBound(&zs, static_cast<uLong>(data.size())));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  // Z_STREAM_END alone means that all input was taken and the trailer written.
  return rc == Z_STREAM_END ? 0 : -1;
}

}  // namespace

Encoding choose_encoding(std::string_view header) {
  struct Option {
    Encoding e;
    std::string_view name;
    // -1 means the header did not name this coding, which differs from 0, an explicit refusal.
    int q = -1;
  };
  std::array<Option, 4> opts{{{Encoding::Brotli, "br"}, {Encoding::Zstd, "zstd"}, {Encoding::Gzip, "gzip"},
                              {Encoding::Deflate, "deflate"}}};
  int star = -1;
  while (!header.empty()) {
    auto comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    auto semi = item.find(';');
    const std::string name = lower_trim(item.substr(0, semi));
    const int q = semi == std::string_view::npos ? 1000 : read_q(item.substr(semi + 1));
    // An item with an unreadable weight is dropped as if it had not been sent.
    if (q < 0) continue;
    if (name == "*") star = q;
    for (auto& o : opts)
      if (o.name == name || (name == "x-gzip" && o.e == Encoding::Gzip)) o.q = q;
  }
  Encoding best = Encoding::Identity;
  // Starting at 0 with a strict comparison rules out q=0 and lets the earlier option win a tie.
  // For "gzip;q=0.5, *;q=0.8", br takes the star's 800, zstd only equals it and gzip has 500, so
  // Brotli is chosen.
  int best_q = 0;
  for (auto& o : opts) {
    const int q = o.q >= 0 ? o.q : star;
    if (q > best_q) {
      best_q = q;
      best = o.e;
    }
  }
  return best;
}

std::string_view encoding_name(Encoding e) {
  switch (e) {
    case Encoding::Gzip: return "gzip";
    case Encoding::Deflate: return "deflate";
    case Encoding::Brotli: return "br";
    case Encoding::Zstd: return "zstd";
    case Encoding::Identity: break;
  }
  return "identity";
}

std::optional<std::string> compress(std::string_view data, Encoding e) {
  std::string out;
  switch (e) {
    case Encoding::Gzip:
      // Adding 16 to the window bits makes zlib write a gzip header and trailer.
      if (zlib_compress(data, out, 15 + 16) != 0) return std::nullopt;
      return out;
    case Encoding::Deflate:
      // Plain 15 writes the zlib wrapper, which is what HTTP means by "deflate".
      if (zlib_compress(data, out, 15) != 0) return std::nullopt;
      return out;
    case Encoding::Brotli: {
      // Quality 5: the default 11 costs a core for seconds on a large answer.
      std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
      // Brotli reports 0 when the bound does not fit a size_t.
      if (size == 0) size = data.size() + 1024;
      out.resize(size);
      // size goes in as the capacity of out and comes back as the number of bytes written.
      if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                 reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                 reinterpret_cast<std::uint8_t*>(out.data())))
        return std::nullopt;
      out.resize(size);
      return out;
    }
    case Encoding::Zstd: {
      out.resize(ZSTD_compressBound(data.size()));
      const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), ZSTD_CLEVEL_DEFAULT);
      if (ZSTD_isError(n)) return std::nullopt;
      out.resize(n);
      return out;
    }
    case Encoding::Identity: break;
  }
  return std::nullopt;
}

bool compressible_type(std::string_view ct) {
  // Parameters are cut off first, so "text/html; charset=utf-8" is judged as "text/html".
  ct = ct.substr(0, ct.find(';'));
  const std::string t = lower_trim(ct);
  if (t == "text/event-stream") return false;
  if (t.starts_with("application/grpc") && t != "application/grpc-web" && !t.starts_with("application/grpc-web+"))
    return false;
  if (t.starts_with("image/") && t != "image/svg+xml") return false;
  // Already packed formats gain nothing.
  if (t.starts_with("audio/") || t.starts_with("video/") || t.starts_with("font/woff") || t == "application/zip" ||
      t == "application/gzip" || t == "application/pdf")
    return false;
  return true;
}

}  // namespace orvane::web::detail
