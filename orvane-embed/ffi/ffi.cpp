// The C interface: the one place where the runtime meets a foreign host. Every entry point
// catches everything (allocation failures included) and reports it as NULL or -1.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "orvane.h"
#include "orvane/core/base/env.hpp"
#include "orvane/embed/embedded_runtime.hpp"

// The C header only declares this type, so hosts handle it by pointer alone. The runtime is a
// direct member and therefore lives exactly as long as the handle.
struct OvRuntime {
  orvane::embed::EmbeddedRuntime runtime;
  explicit OvRuntime(orvane::embed::EmbedConfig config) : runtime(std::move(config)) {}
};

namespace {

// The view points into the host's own buffer, without a copy, so it holds only while that buffer
// does. NULL and invalid UTF-8 both give nullopt.
std::optional<std::string_view> utf8_arg(const char* text) {
  if (!text) return std::nullopt;
  const std::string_view view(text);
  if (!orvane::core::env::is_valid_utf8(view)) return std::nullopt;
  return view;
}

// A copy the host frees with ov_free_string; none when the text holds a NUL byte.
char* host_string(const std::string& text) {
  // A C host reads up to the first NUL, so "ab\0cd" would silently arrive as "ab".
  if (text.find('\0') != std::string::npos) return nullptr;
  // malloc pairs with the free in ov_free_string. The extra byte holds the terminator, so an empty
  // text still yields a one-byte string and not NULL.
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

}  // namespace

extern "C" {

OvRuntime* ov_create(const char* config_json) {
  try {
    orvane::embed::EmbedConfig config(orvane::embed::Platform::Desktop);
    if (config_json) {
      const auto text = utf8_arg(config_json);
      if (!text) return nullptr;
      // A read error is thrown from here and becomes NULL in the handler below.
      config = orvane::embed::read_embed_config_json(*text);
    }
    return new OvRuntime(std::move(config));
  } catch (...) {
    return nullptr;
  }
}

void ov_destroy(OvRuntime* runtime) {
  try {
    // Deleting a null pointer does nothing, so NULL needs no check.
    delete runtime;
  } catch (...) {
  }
}

int32_t ov_start(OvRuntime* runtime) {
  if (!runtime) return -1;
  try {
    // Starting from a state other than Created or Stopped throws, which the host sees as -1.
    runtime->runtime.start();
    return 0;
  } catch (...) {
    return -1;
  }
}

int32_t ov_pause(OvRuntime* runtime) {
  if (!runtime) return -1;
  try {
    runtime->runtime.on_pause();
    return 0;
  } catch (...) {
    return -1;
  }
}

int32_t ov_resume(OvRuntime* runtime) {
  if (!runtime) return -1;
  try {
    runtime->runtime.on_resume();
    return 0;
  } catch (...) {
    return -1;
  }
}

char* ov_ipc_request(OvRuntime* runtime, const char* request_json) {
  if (!runtime) return nullptr;
  try {
    const auto text = utf8_arg(request_json);
    if (!text) return nullptr;
    // The empty answer to a notification comes back as a non-NULL string, which the host must also
    // free.
    return host_string(runtime->runtime.ipc_request(*text));
  } catch (...) {
    return nullptr;
  }
}

char* ov_render_svg(OvRuntime* runtime, const char* builder_id, const char* scene_name) {
  if (!runtime) return nullptr;
  try {
    const auto builder = utf8_arg(builder_id);
    const auto scene = utf8_arg(scene_name);
    // Both names must be readable before rendering begins.
    if (!builder || !scene) return nullptr;
    return host_string(runtime->runtime.render_svg(*builder, *scene));
  } catch (...) {
    return nullptr;
  }
}

// Freeing inside the library keeps malloc and free in the same C runtime, even if the host uses
// another one.
void ov_free_string(char* text) { std::free(text); }

}  // extern "C"
