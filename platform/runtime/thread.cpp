/*
 * Names the calling thread, cut to 15 bytes plus a terminator to fit the 16-byte buffer pthread
 * accepts.
 */
#include "platform/runtime/thread.hpp"

#include <pthread.h>

namespace veltra {

void set_current_thread_name(std::string_view name) {
    char buf[16];
    std::size_t n = std::min<std::size_t>(name.size(), sizeof buf - 1);
    name.copy(buf, n);
    buf[n] = '\0';
    pthread_setname_np(pthread_self(), buf);
}

}  // namespace veltra
