#include "card_scenes.hpp"

#include <malloc.h>
#include <pthread.h>

#include "orvane/core/base/thread_name.hpp"
#include "orvane/paint/scene_detail.hpp"
#include "orvane/ui/viewer/scene_viewer.hpp"

namespace orvane::ui::viewer {

namespace {
constexpr int kTrimFrames = 3;
}  // namespace

CardScenes::~CardScenes() {
  if (worker_.joinable()) {
    worker_.request_stop();
    wake_.notify_all();
    worker_.join();
  }
}

std::shared_ptr<const scene::SceneGraph> CardScenes::get(const std::string& key, std::uint64_t revision) {
  std::lock_guard lock(mutex_);
  const auto it = made_.find(key);
  if (it != made_.end() && it->second.revision == revision) return it->second.scene;
  const auto asked = asked_.find(key);
  if (asked == asked_.end() || asked->second != revision) {
    asked_[key] = revision;
    queue_.push_back(key);
    if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token stop) { work(std::move(stop)); });
    wake_.notify_all();
  }
  return it != made_.end() ? it->second.scene : nullptr;
}

void CardScenes::keep_only(const std::set<std::string>& keys) {
  // The frames after a binding went drop every copy of its scene (the window's, a reduction still
  // being made): what they free goes back to the system, not only to the heap, so a dismissed
  // render leaves no resident memory behind.
  bool trim = false;
  {
    std::lock_guard lock(mutex_);
    const auto gone = std::erase_if(made_, [&](const auto& kv) { return !keys.contains(kv.first); }) +
                      std::erase_if(asked_, [&](const auto& kv) { return !keys.contains(kv.first); });
    if (gone > 0) trims_left_ = kTrimFrames;
    if (trims_left_ > 0) {
      --trims_left_;
      trim = true;
    }
  }
  if (trim) ::malloc_trim(0);
}

void CardScenes::work(std::stop_token stop) {
  core::name_this_thread("orvane-cards");
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (queue_.empty()) {
      wake_.wait(lock, stop, [&] { return !queue_.empty(); });
      continue;
    }
    const std::string key = std::move(queue_.front());
    queue_.pop_front();
    if (!asked_.contains(key)) continue;  // its binding went meanwhile
    lock.unlock();
    // Made under the state's read lock, from the scene as it is now, and stored under the
    // revision it had then.
    std::optional<Made> made;
    {
      auto read = state_->read();
      std::uint64_t revision = 0;
      if (const viz::CompiledBinding* b = read.poisoned() ? nullptr : find_binding(*read, key, &revision))
        made = Made{revision, std::make_shared<const scene::SceneGraph>(paint::reduce_to_view(b->scene))};
    }
    lock.lock();
    if (made && asked_.contains(key)) {
      made_[key] = std::move(*made);
    } else if (made) {
      trims_left_ = kTrimFrames;  // made for a binding that went meanwhile: freed below
    }
  }
}

}  // namespace orvane::ui::viewer
