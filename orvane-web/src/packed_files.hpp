#pragma once
// Compressed forms of files, kept by the file's identity and the encoding within a total size and
// a number of entries; each is made once however many ask for it at the same time. Past either
// cap the least recently asked-for forms go first.
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace orvane::web::detail {

class PackedFiles {
 public:
  explicit PackedFiles(std::size_t max_bytes = 64u << 20, std::size_t max_slots = 4096)
      : max_bytes_(max_bytes), max_slots_(max_slots) {}

  template <class Make>
  std::optional<std::string> get(const std::string& key, Make make) {
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard lock(m_);
      auto [it, fresh] = slots_.try_emplace(key);
      if (fresh) {
        it->second = std::make_shared<Slot>();
        uses_.push_front(key);
        it->second->use = uses_.begin();
      } else {
        uses_.splice(uses_.begin(), uses_, it->second->use);
      }
      slot = it->second;
    }
    std::call_once(slot->once, [&] {
      slot->bytes = make();
      std::lock_guard lock(m_);
      auto it = slots_.find(key);
      if (it == slots_.end() || it->second != slot) return;  // dropped while it was being made
      slot->size = slot->bytes ? slot->bytes->size() : 0;
      held_ += slot->size;
      evict_beyond_caps(key);
    });
    return slot->bytes;
  }

  std::size_t size() const {
    std::lock_guard lock(m_);
    return slots_.size();
  }

 private:
  struct Slot {
    std::once_flag once;
    std::optional<std::string> bytes;
    std::size_t size = 0;
    std::list<std::string>::iterator use;
  };

  // Those being handed out live on in their holders' hands.
  void evict_beyond_caps(const std::string& keep) {
    while ((held_ > max_bytes_ || slots_.size() > max_slots_) && !uses_.empty() && uses_.back() != keep) {
      auto it = slots_.find(uses_.back());
      held_ -= it->second->size;
      slots_.erase(it);
      uses_.pop_back();
    }
  }

  std::size_t max_bytes_;
  std::size_t max_slots_;
  mutable std::mutex m_;
  std::unordered_map<std::string, std::shared_ptr<Slot>> slots_;
  std::list<std::string> uses_;  // most recently asked-for first
  std::size_t held_ = 0;
};

}  // namespace orvane::web::detail
