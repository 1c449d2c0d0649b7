/*
 * Creates and frees the reference-counted block behind a `NodeId`, which holds the count, the
 * length and the text together, and gives identifiers their text form.
 */
#include "orvane/scene/node_id.hpp"

#include <cstring>
#include <new>
#include <ostream>

#include "json_rules.hpp"

namespace orvane::scene {

NodeId NodeId::from(std::string_view text) {
  void* mem = ::operator new(sizeof(Rep) + text.size());
  Rep* rep = new (mem) Rep{{1}, text.size()};
  if (!text.empty()) std::memcpy(rep->data(), text.data(), text.size());
  NodeId id;
  id.rep_ = rep;
  return id;
}

void NodeId::release() noexcept {
  // The last owner frees; acquire-release ordering makes the other owners' accesses happen before
  // that.
  if (rep_ && rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    rep_->~Rep();
    ::operator delete(rep_);
  }
  rep_ = nullptr;
}

std::ostream& operator<<(std::ostream& os, const NodeId& id) { return os << id.view(); }

void read_value(core::serial::Source& s, NodeId& v) { detail::get(s, v); }
void write_value(core::serial::Sink& s, const NodeId& v) { s.string(v.view()); }

}  // namespace orvane::scene
