#include "platform/thread_name.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace quillmar::platform {

void set_current_thread_name(const char* name) {
  // The kernel refuses names longer than 15 bytes instead of cutting them.
  const std::string cut(name, std::min<size_t>(std::strlen(name), 15));
  (void)pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace quillmar::platform
