/*
 * Names the calling thread, for good or for a scope's life.
 */
#include "orvane/core/base/thread_name.hpp"

#include <pthread.h>

namespace orvane::core {

void name_this_thread(const ThreadName& name) noexcept { pthread_setname_np(pthread_self(), name.c_str()); }

ScopedThreadName::ScopedThreadName(const ThreadName& name) noexcept {
  // Read before the renaming, so that the destructor can restore the former name.
  pthread_getname_np(pthread_self(), previous_.data(), previous_.size());
  name_this_thread(name);
}

ScopedThreadName::~ScopedThreadName() { pthread_setname_np(pthread_self(), previous_.data()); }

}  // namespace orvane::core
