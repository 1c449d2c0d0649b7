/*
 * Stores an id's text in one heap block, the Text header followed directly by the characters, and
 * reads and writes ids as plain strings.
 */
#include "orvane/core/model/veltan_id.hpp"

#include <cstring>
#include <new>
#include <ostream>
#include <stdexcept>

namespace orvane::core {

VeltanId::Text* VeltanId::Text::make(std::string_view text) {
  // The size field has 32 bits; a longer text would be cut by the cast below.
  if (text.size() > UINT32_MAX) throw std::length_error("id text too long");
  void* block = ::operator new(sizeof(Text) + text.size());
  Text* t = new (block) Text;
  t->size = static_cast<std::uint32_t>(text.size());
  std::memcpy(reinterpret_cast<char*>(t + 1), text.data(), text.size());
  return t;
}

void VeltanId::Text::destroy(Text* t) noexcept {
  // Placement new built the object in raw memory, so destruction and release are separate steps.
  t->~Text();
  ::operator delete(t);
}

// Empty text is held as a null pointer and takes no allocation.
VeltanId::VeltanId(std::string_view text) : text_(text.empty() ? nullptr : Text::make(text)) {}

std::ostream& operator<<(std::ostream& os, const VeltanId& id) { return os << id.str(); }

void read_value(serial::Source& s, VeltanId& v) { v = VeltanId(s.string_view("a string")); }
void write_value(serial::Sink& s, const VeltanId& v) { s.string(v.str()); }

}  // namespace orvane::core
