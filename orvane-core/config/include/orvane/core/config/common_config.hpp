#pragma once
// The basic settings record shared by ecosystem services; its default name is "veltan".

#include <cstdint>
#include <string>

namespace orvane::core {

struct CommonConfig {
  std::string name = "veltan";
  std::string host = "127.0.0.1";
  std::string log_level = "info";
  std::uint16_t port = 8080;

  friend bool operator==(const CommonConfig&, const CommonConfig&) = default;
};

}  // namespace orvane::core
