#pragma once
// Response body encodings and the choice among them from "accept-encoding".

#include <optional>
#include <string>
#include <string_view>

namespace orvane::web::detail {

enum class Encoding { Identity, Gzip, Deflate, Brotli, Zstd };

/// The accepted encoding with the highest q-value (ties: br, zstd, gzip, deflate); Identity when
/// none is acceptable.
Encoding choose_encoding(std::string_view accept_encoding);
std::string_view encoding_name(Encoding e);
/// None when the encoder fails.
std::optional<std::string> compress(std::string_view data, Encoding e);
/// Whether answers of this content type are worth compressing.
bool compressible_type(std::string_view content_type);

}  // namespace orvane::web::detail
