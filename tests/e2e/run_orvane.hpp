#pragma once
// Runs the built binary with exactly the environment given (nothing is inherited), and collects
// its exit status and both output streams.

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/testing/fake_peer.hpp"

namespace orvane::e2e {

struct Outcome {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;

  /// The standard-error lines that are JSON objects (runs with `--log-format json`).
  std::vector<nlohmann::json> events() const;
  /// The first event with this message, or null.
  nlohmann::json event(const std::string& message) const;
  std::vector<std::string> out_lines() const;
};

/// A home of its own for each test: HOME, the XDG directories and an empty configuration file.
class Sandbox {
 public:
  Sandbox();
  /// The base environment of a run; tests add or override entries.
  std::map<std::string, std::string> env() const;
  const testing::TempDir& dir() const { return dir_; }
  std::string runtime_dir() const;

 private:
  testing::TempDir dir_;
};

Outcome run_orvane(const std::vector<std::string>& args, const std::map<std::string, std::string>& env);

}  // namespace orvane::e2e
