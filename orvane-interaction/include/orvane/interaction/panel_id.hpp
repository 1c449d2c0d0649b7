/*
 * Gives panels two separate identities, the region they occupy and the content they show. Both are
 * a kind plus a name that counts only for `Custom`, and both have JSON readers and writers. They
 * are distinct types, so a value of one cannot be passed for the other even where their kinds
 * share a spelling, such as `Proprioception`.
 */
#pragma once
// Window regions (`PanelId`) and what a panel shows (`PanelKind`). JSON: the variant name, or
// {"Custom": name}.

#include <cstdint>
#include <string>

#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::interaction::awareness {

struct PanelId {
  enum class Kind : std::uint8_t {
    LeftSidebar, RightSidebar, TopMenu, SystemDashboard, AudioPanel, TrustDashboard, Proprioception, GraphStats,
    Custom,
  };
  Kind kind = Kind::LeftSidebar;
  std::string name;  // Custom only

  PanelId() = default;
  PanelId(Kind k) : kind(k) {}  // NOLINT: built-in regions read as their kind
  static PanelId custom(std::string n) { PanelId p(Kind::Custom); p.name = std::move(n); return p; }
  // A name left on a built-in kind is ignored, while custom("a") and custom("b") differ.
  // custom("TopMenu") is not equal to the built-in `TopMenu`, since the kinds differ first.
  friend bool operator==(const PanelId& a, const PanelId& b) {
    return a.kind == b.kind && (a.kind != Kind::Custom || a.name == b.name);
  }
};

/// `TopMenu`, `Custom("name")`.
std::string debug_text(const PanelId& id);
void read_value(core::serial::Source& s, PanelId& v);
void write_value(core::serial::Sink& s, const PanelId& v);

}  // namespace orvane::interaction::awareness

namespace orvane::interaction::frame {

struct PanelKind {
  enum class Kind : std::uint8_t {
    TopMenu, Controls, AudioSonification, CapabilityStatus, Dashboard, TrustDashboard, Proprioception, Metrics,
    GraphBuilder, GraphCanvas, VeltanDetails, Awakening, Accessibility, Custom,
  };
  Kind kind = Kind::TopMenu;
  std::string name;  // Custom only

  PanelKind() = default;
  // Implicit, so a bare kind can be passed where a `PanelKind` is expected; `Custom` passed this
  // way has an empty name and equals custom("").
  PanelKind(Kind k) : kind(k) {}  // NOLINT
  static PanelKind custom(std::string n) { PanelKind p(Kind::Custom); p.name = std::move(n); return p; }
  friend bool operator==(const PanelKind& a, const PanelKind& b) {
    return a.kind == b.kind && (a.kind != Kind::Custom || a.name == b.name);
  }
};

void read_value(core::serial::Source& s, PanelKind& v);
void write_value(core::serial::Sink& s, const PanelKind& v);

}  // namespace orvane::interaction::frame
