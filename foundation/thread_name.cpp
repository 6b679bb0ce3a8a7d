/*
 * Cuts the name first, because pthread_setname_np refuses a longer one instead of shortening it.
 */
#include "foundation/thread_name.h"

#include <pthread.h>

#include <string>

namespace halvo {

void set_current_thread_name(std::string_view full_name) {
  std::string os_name(full_name.substr(0, kMaxOsThreadNameBytes));
  pthread_setname_np(pthread_self(), os_name.c_str());
}

}  // namespace halvo
