#pragma once
// The escaping of a JSON string's text, for writers that put a long text into an answer
// themselves, a piece at a time.

#include <cstddef>
#include <string_view>

namespace orvane::core::serial {

/// Bytes `s` takes inside a JSON string literal, escapes included, quotes not.
std::size_t json_escaped_size(std::string_view s);
/// `s` escaped as append_json_string escapes it, without quotes, at `p`, which has room for
/// json_escaped_size(s) bytes; returns the end.
char* write_json_escaped(char* p, std::string_view s);

}  // namespace orvane::core::serial
