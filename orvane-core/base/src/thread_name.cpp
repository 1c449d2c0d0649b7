#include "orvane/core/base/thread_name.hpp"

#include <pthread.h>

namespace orvane::core {

void name_this_thread(const ThreadName& name) noexcept { pthread_setname_np(pthread_self(), name.c_str()); }

}  // namespace orvane::core
