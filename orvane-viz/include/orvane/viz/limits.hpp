#pragma once
// Bounds of the session engine. Peers choose ids and sizes freely, so every table and queue is
// capped; at a cap the oldest entry makes room for the new one.

#include <cstddef>
#include <cstdint>

namespace orvane::viz {

/// Session ids (render sessions and bare scenes together); the least recently changed id goes.
inline constexpr std::size_t kMaxSessionIds = 256;
/// Bytes of the compiled scenes all session ids hold together; the least recently changed ids
/// go (logged) until the rest fits. The id just changed stays.
inline constexpr std::uint64_t kMaxSessionBytes = std::uint64_t{512} * 1024 * 1024;
/// Bytes one render may build: its compiled scene and its output together. Past it the render
/// fails with RenderBudgetExceeded and nothing is stored.
inline constexpr std::uint64_t kMaxRenderBytes = std::uint64_t{256} * 1024 * 1024;
/// Bytes of one render's or export's text output: no answer line can carry more (the servers
/// cap an answer at the same size), so a larger one fails at once ("Output too large: …").
inline constexpr std::uint64_t kMaxOutputBytes = std::uint64_t{64} * 1024 * 1024;
/// Declarative scenes; the oldest stored goes.
inline constexpr std::size_t kMaxDeclarativeScenes = 256;
/// Values per streamed list of a channel; appending drops the oldest points.
inline constexpr std::size_t kMaxStreamedValues = 1'000'000;
/// Bytes of one texture slot (width x height x 4); a larger slot is refused.
inline constexpr std::uint64_t kMaxTextureSlotBytes = std::uint64_t{64} * 1024 * 1024;
/// Bytes of all texture slots; the oldest slots go to make room.
inline constexpr std::uint64_t kMaxTextureBytes = std::uint64_t{256} * 1024 * 1024;
/// Interaction subscribers, and queued events per subscriber.
inline constexpr std::size_t kMaxInteractionSubscribers = 256;
inline constexpr std::size_t kMaxQueuedInteractionEvents = 1024;
/// Targets of one applied interaction: a request with more is refused, and the window's thread
/// applies no more of one command.
inline constexpr std::size_t kMaxInteractionTargets = 1024;
/// Sensor-stream subscriptions, and buffered events per subscription.
inline constexpr std::size_t kMaxSensorSubscriptions = 64;
inline constexpr std::size_t kMaxSensorEvents = 4096;

}  // namespace orvane::viz
