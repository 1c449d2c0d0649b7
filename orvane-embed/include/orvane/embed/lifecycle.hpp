#pragma once
// The callbacks a host platform delivers over an application's life.

#include "orvane/embed/config.hpp"

namespace orvane::embed {

class PlatformLifecycle {
 public:
  virtual ~PlatformLifecycle() = default;
  virtual void on_create(EmbedConfig config) = 0;
  virtual void on_start() = 0;
  virtual void on_resume() = 0;
  virtual void on_pause() = 0;
  virtual void on_stop() = 0;
  virtual void on_destroy() = 0;
  virtual void on_low_memory() = 0;
  virtual void on_configuration_changed(PlatformConfig display) = 0;
};

}  // namespace orvane::embed
