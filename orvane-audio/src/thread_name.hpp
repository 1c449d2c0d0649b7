#pragma once
// Names the calling thread as tools list it (15 characters at most).
#include <pthread.h>

namespace orvane::audio::detail {

inline void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace orvane::audio::detail
