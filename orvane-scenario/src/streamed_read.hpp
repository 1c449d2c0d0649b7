#pragma once
// The streamed read under way on this thread: the readers of the services and edges lists ask it
// whether to stop and hand it each service instead of keeping it.

#include <cstddef>
#include <exception>

#include "orvane/scenario/scenario.hpp"

namespace orvane::ui::scenario::detail {

struct StreamedRead {
  ServiceStream& stream;
  std::size_t services = 0;
  /// The first service that failed its checks; thrown once the document's own rules have passed,
  /// as the checks of a whole scenario order them.
  std::exception_ptr failure;

  void check_stop() const {
    if (stream.stop && stream.stop->load(std::memory_order_relaxed)) throw ReadStopped{};
  }
  void take(VeltanDefinition&& service) {
    ++services;
    if (failure) return;
    try {
      Scenario::validate_service(service, stream.known && stream.known(service.id));
    } catch (...) {
      failure = std::current_exception();
      return;
    }
    stream.take(std::move(service));
  }
};

inline thread_local StreamedRead* streamed_read = nullptr;

}  // namespace orvane::ui::scenario::detail
