/*
 * Keeps texture bytes by id, under one limit for a slot and another for the total, and drops the
 * oldest slots to make room. total_bytes_ must equal the sum of the slots' sizes, so each removal
 * subtracts a slot's size before erasing it.
 */
#include "orvane/viz/texture_registry.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "orvane/viz/limits.hpp"

namespace orvane::viz {

std::optional<std::string> texture_size_error(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t bytes = std::uint64_t{width} * height * 4;  // cannot overflow: both are 32-bit
  if (bytes > kMaxTextureSlotBytes)
    return fmt::format("texture {}x{} needs {} bytes, more than the {} a slot may hold", width, height, bytes,
                       kMaxTextureSlotBytes);
  return std::nullopt;
}

std::optional<std::uint64_t> TextureRegistry::insert(std::string texture_id, std::uint32_t width, std::uint32_t height,
                                                     std::string bytes) {
  // A refused insert returns before any change, so an older texture under the same id survives.
  if (texture_size_error(width, height) || bytes.size() > kMaxTextureSlotBytes) return std::nullopt;
  // The old slot goes first so its bytes do not count against its successor: with a total limit of
  // 100 and slots of 40 and 50, replacing the 40 with 45 makes 95 and evicts nothing.
  if (auto it = slots_.find(texture_id); it != slots_.end()) {
    total_bytes_ -= it->second.data->size();
    slots_.erase(it);
  }
  // Oldest slots (lowest generation) go until the new one fits in the total.
  while (!slots_.empty() && total_bytes_ + bytes.size() > kMaxTextureBytes) {
    auto oldest = std::min_element(slots_.begin(), slots_.end(), [](const auto& a, const auto& b) {
      return a.second.generation < b.second.generation;
    });
    total_bytes_ -= oldest->second.data->size();
    slots_.erase(oldest);
  }
  // A replaced texture gets a new, higher number too, which makes it the youngest slot.
  const std::uint64_t generation = next_generation_++;
  total_bytes_ += bytes.size();
  slots_.insert_or_assign(std::move(texture_id),
                          TextureSlot{std::make_shared<const std::string>(std::move(bytes)), generation, width, height});
  return generation;
}

const TextureSlot* TextureRegistry::get(std::string_view texture_id) const {
  const auto it = slots_.find(std::string(texture_id));
  return it == slots_.end() ? nullptr : &it->second;
}

bool TextureRegistry::remove(std::string_view texture_id) {
  const auto it = slots_.find(std::string(texture_id));
  if (it == slots_.end()) return false;
  total_bytes_ -= it->second.data->size();
  slots_.erase(it);
  return true;
}

}  // namespace orvane::viz
