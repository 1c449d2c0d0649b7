#pragma once
// The capability test of a service description: exact, byte-for-byte name matches.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::core {

namespace detail {
bool has_text(const std::vector<std::string>& list, std::string_view text) noexcept;
bool has_any_text(const std::vector<std::string>& list, std::span<const std::string_view> texts) noexcept;
}  // namespace detail

/// Mixed into a record with a `capabilities` list of texts.
template <class Self>
class VeltanCapabilities {
 public:
  /// True when some capability equals `capability` exactly (no case folding, trimming or patterns).
  bool has_capability(std::string_view capability) const noexcept {
    return detail::has_text(self().capabilities, capability);
  }
  /// True when at least one of `capabilities` is present; an empty list gives false.
  bool has_any_capability(std::span<const std::string_view> capabilities) const noexcept {
    return detail::has_any_text(self().capabilities, capabilities);
  }
  bool has_any_capability(std::initializer_list<std::string_view> capabilities) const noexcept {
    return detail::has_any_text(self().capabilities, std::span(capabilities.begin(), capabilities.size()));
  }

  bool operator==(const VeltanCapabilities&) const = default;

 private:
  const Self& self() const noexcept { return static_cast<const Self&>(*this); }
};

}  // namespace orvane::core
