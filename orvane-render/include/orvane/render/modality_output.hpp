#pragma once
// What a modality compiler produces, and the contract every compiler follows.

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/compiler/render_plan.hpp"
#include "orvane/scene/audio_param.hpp"
#include "orvane/scene/haptic.hpp"
#include "orvane/scene/scene_graph.hpp"

namespace orvane::core::serial {
class Source;
class Sink;
}  // namespace orvane::core::serial

namespace orvane::render {

/// Immutable UTF-8 bytes shared between copies: handing a result to a transport copies a pointer.
class SharedBytes {
 public:
  SharedBytes() = default;
  explicit SharedBytes(std::string text) : data_(std::make_shared<const std::string>(std::move(text))) {}
  std::string_view view() const noexcept { return data_ ? std::string_view(*data_) : std::string_view(); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return view().empty(); }
  friend bool operator==(const SharedBytes& a, const SharedBytes& b) noexcept { return a.view() == b.view(); }

 private:
  std::shared_ptr<const std::string> data_;
};

/// One braille cell of 2 x 4 dots in the Unicode bit layout: left column top to bottom bits
/// 0, 1, 2, 6; right column bits 3, 4, 5, 7.
struct BrailleCell {
  std::uint8_t dots = 0;
  char32_t character() const noexcept { return U'\u2800' + dots; }
  bool operator==(const BrailleCell&) const = default;
};
void read_value(core::serial::Source& s, BrailleCell& v);
void write_value(core::serial::Sink& s, const BrailleCell& v);

namespace output {
struct Svg {
  SharedBytes bytes;
  bool operator==(const Svg&) const = default;
};
struct Terminal {
  std::vector<std::vector<char32_t>> rows;
  bool operator==(const Terminal&) const = default;
};
struct Audio {
  std::vector<scene::AudioParam> params;
  bool operator==(const Audio&) const = default;
};
/// JSON text of a WebGL scene or of a GPU command list.
struct GpuCommands {
  SharedBytes bytes;
  bool operator==(const GpuCommands&) const = default;
};
struct Description {
  SharedBytes bytes;
  bool operator==(const Description&) const = default;
};
struct Braille {
  std::vector<std::vector<BrailleCell>> rows;
  bool operator==(const Braille&) const = default;
};
struct Haptic {
  std::vector<scene::HapticCommand> commands;
  bool operator==(const Haptic&) const = default;
};
}  // namespace output

struct ModalityOutput {
  using Svg = output::Svg;
  using Terminal = output::Terminal;
  using Audio = output::Audio;
  using GpuCommands = output::GpuCommands;
  using Description = output::Description;
  using Braille = output::Braille;
  using Haptic = output::Haptic;
  // Tags 0 to 6 in this order.
  using Variant = std::variant<Svg, Terminal, Audio, GpuCommands, Description, Braille, Haptic>;

  Variant value;

  template <class T> bool is() const { return std::holds_alternative<T>(value); }
  template <class T> const T* get_if() const { return std::get_if<T>(&value); }
  bool operator==(const ModalityOutput&) const = default;
};

/// A compiler is a small value holding only its configuration; compiling never fails and never
/// changes the scene.
template <class C>
concept ModalityCompiler = requires(const C& c, const scene::SceneGraph& g) {
  { c.compile(g) } -> std::same_as<ModalityOutput>;
};

/// Compiles the scene that a render plan carries, as `compile` does.
template <ModalityCompiler C> ModalityOutput compile_plan(const C& compiler, const compiler::RenderPlan& plan) {
  return compiler.compile(plan.scene);
}

}  // namespace orvane::render
