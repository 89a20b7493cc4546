/*
 * Cuts the name to 15 bytes first, because pthread_setname_np rejects longer ones outright.
 */
#include "base/thread_name.hpp"

#include <pthread.h>

#include <string>

namespace lumetta::base {

void NameThisThread(std::string_view name) {
  const std::string kept(name.substr(0, kThreadNameMax));
  (void)pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace lumetta::base
