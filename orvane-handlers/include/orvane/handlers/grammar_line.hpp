#pragma once
// The quick read of a grammar render's request line.

#include <cstddef>
#include <memory>
#include <string_view>

#include "orvane/server/responses.hpp"
#include "orvane/viz/records.hpp"

namespace orvane::handlers {

/// The whole request line of a grammar render read by a SIMD scanner: the head filled and the
/// params given only where they read exactly as the strict reader reads them, rows of flat
/// objects column by column. Null for anything unusual (a member outside the request's and the
/// params' own, one given twice, escapes in keys or texts, numbers the strict reader refuses or
/// that overflow, deep nesting, text that is not JSON or not UTF-8), which the strict reader
/// then reads for its own answer. The line is read where it lies when `readable_past` bytes after
/// it may be read (the server's read buffer keeps them), else from a copy.
std::shared_ptr<viz::GrammarRenderRequest> read_grammar_line(std::string_view line, server::RequestHead& head,
                                                             std::size_t readable_past = 0);

}  // namespace orvane::handlers
