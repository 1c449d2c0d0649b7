/*
 * Turns JSON into an embedding configuration and reads the bridge's address from the environment.
 * read_embed_config_json hands the text to the generic JSON reader, which fills an EmbedConfig
 * through the read_value overloads here. The object and the array form share read_field, so the
 * order of the field names is also the order of array elements. Missing optional fields keep the
 * defaults of the struct.
 */
#include "orvane/embed/config.hpp"

#include <array>

#include <fmt/format.h>

#include "orvane/core/base/env.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/record.hpp"

namespace orvane::core::serial {
// Ties each JSON name to its member, which is what read_record needs to read the display settings.
template <> struct Record<embed::PlatformConfig> {
  using T = embed::PlatformConfig;
  static constexpr std::string_view name = "PlatformConfig";
  static constexpr auto fields = std::make_tuple(field("width", &T::width), field("height", &T::height),
                                                 field("density", &T::density), field("dark_mode", &T::dark_mode),
                                                 field("locale", &T::locale));
};
}  // namespace orvane::core::serial

namespace orvane::embed {

namespace serial = core::serial;

namespace {

// The position is the enumerator's value: platform_text indexes by it and read_value casts it
// back, so both orders must agree.
constexpr std::array<std::string_view, 5> kPlatformNames = {"desktop", "android", "ios", "wasm", "console"};
// An index here selects the case in read_field, the bit in the seen mask and the place in the
// array form. A new field has to be added in all of them.
constexpr std::string_view kFieldNames[] = {"platform", "display", "tcp_port", "socket_path", "logging"};
constexpr std::string_view kEmbedExpected = "struct EmbedConfig";
constexpr std::string_view kEmbedLenExpected = "struct EmbedConfig with 5 elements";

constexpr std::uint16_t kDefaultWsPort = 8765;

// Callers pass an index below 5, so default means logging.
void read_field(serial::Source& s, EmbedConfig& v, std::size_t index) {
  switch (index) {
    case 0: read_value(s, v.platform); break;
    case 1: read_value(s, v.display); break;
    case 2: serial::read_value(s, v.tcp_port); break;
    case 3: serial::read_value(s, v.socket_path); break;
    default: serial::read_value(s, v.logging); break;
  }
}

}  // namespace

std::string_view platform_text(Platform p) noexcept {
  const auto i = static_cast<std::size_t>(p);
  // A value cast from outside the enumerators gives "unknown" and does not read past the table.
  return i < kPlatformNames.size() ? kPlatformNames[i] : std::string_view("unknown");
}

void read_value(serial::Source& s, Platform& v) {
  const std::string name = s.enum_variant("enum Platform");
  for (std::size_t i = 0; i < kPlatformNames.size(); ++i) {
    if (name == kPlatformNames[i]) {
      v = static_cast<Platform>(i);
      s.enum_unit();
      return;
    }
  }
  static const std::string expected = serial::one_of(kPlatformNames);
  s.fail_unknown_variant(name, expected);
}

void read_value(serial::Source& s, PlatformConfig& v) { serial::read_record(s, v); }

void read_value(serial::Source& s, EmbedConfig& v) {
  // Reading into a local leaves v untouched when an error is thrown midway.
  EmbedConfig out;
  if (s.struct_begin("EmbedConfig", kEmbedExpected) == serial::StructForm::Map) {
    unsigned seen = 0;
    std::string_view key;
    while (s.struct_key(key)) {
      // One past the last index stands for a key that is not known.
      std::size_t index = std::size(kFieldNames);
      for (std::size_t i = 0; i < std::size(kFieldNames); ++i) {
        if (key == kFieldNames[i]) index = i;
      }
      if (index == std::size(kFieldNames)) {
        // The value has to be consumed too, or the next key would be looked for in the wrong
        // place.
        s.skip();
        continue;
      }
      // One bit per field: tcp_port has index 2 and mask 4, so a second "tcp_port" finds that bit
      // set.
      if (seen & (1u << index)) s.fail_duplicate_field(kFieldNames[index]);
      seen |= 1u << index;
      read_field(s, out, index);
    }
    // Bit 0 belongs to platform, the only field without which the object form fails.
    if (!(seen & 1u)) s.fail_missing_field("platform");
  } else {
    // Platform, display, tcp_port and socket_path are required; logging may be left off.
    std::size_t read = 0;
    for (; read < std::size(kFieldNames); ++read) {
      if (!s.seq_next()) {
        // read is the number of elements so far: an array of three fails with length 3, while one
        // of four ends here with logging still true.
        if (read < 4) s.fail_invalid_length(read, kEmbedLenExpected);
        break;
      }
      read_field(s, out, read);
    }
    // After five elements the end of the array has not been seen yet, so it is checked here; after
    // the break above it has.
    if (read == std::size(kFieldNames)) s.seq_end_fixed(read, "fewer elements in array");
  }
  v = std::move(out);
}

EmbedConfig read_embed_config_json(std::string_view text) { return serial::read_json<EmbedConfig>(text); }

WsBridgeConfig WsBridgeConfig::from_env() {
  WsBridgeConfig c;
  // An unset variable is no error: each setting falls back to its default independently of the
  // other.
  c.port = core::env::number<std::uint16_t>("ORVANE_WS_PORT").value_or(kDefaultWsPort);
  c.bind_host = core::env::var("ORVANE_WS_BIND_HOST").value_or("127.0.0.1");
  return c;
}

std::string WsBridgeConfig::addr() const { return fmt::format("{}:{}", bind_host, port); }

}  // namespace orvane::embed
