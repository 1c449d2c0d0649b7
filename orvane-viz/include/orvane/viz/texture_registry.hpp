#pragma once
// Texture slots: pixel bytes under a texture id, each with a generation that grows with every
// insertion, so a reader that kept a generation can tell its slot was replaced. Buffers are
// immutable and shared: a reader may keep one beyond its hold on the state's lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvane::viz {

struct TextureSlot {
  std::shared_ptr<const std::string> data;
  std::uint64_t generation = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

/// Why a slot of this size cannot be held (over kMaxTextureSlotBytes for width x height x 4),
/// or nothing. The texture methods answer invalid params with this text.
std::optional<std::string> texture_size_error(std::uint32_t width, std::uint32_t height);

class TextureRegistry {
 public:
  /// Stores the slot, replacing one under the same id, and returns its generation; nothing
  /// (and no change) when the size or the byte count exceeds the slot cap. The oldest other
  /// slots go while all slots together would exceed kMaxTextureBytes.
  std::optional<std::uint64_t> insert(std::string texture_id, std::uint32_t width, std::uint32_t height,
                                      std::string bytes);
  const TextureSlot* get(std::string_view texture_id) const;
  const std::unordered_map<std::string, TextureSlot>& iter() const { return slots_; }
  bool remove(std::string_view texture_id);
  std::uint64_t next_generation() const { return next_generation_; }
  std::uint64_t total_bytes() const { return total_bytes_; }

 private:
  std::unordered_map<std::string, TextureSlot> slots_;
  std::uint64_t next_generation_ = 1;
  std::uint64_t total_bytes_ = 0;
};

}  // namespace orvane::viz
