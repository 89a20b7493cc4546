/*
 * Names short-lived threads and reads the names back through pthread, checking the cut at the
 * limit and that a thread's name is its own.
 */
#include "base/thread_name.hpp"

#include <pthread.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace lumetta::base {
namespace {

std::string nameOfThisThread() {
  char buf[64] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return "<unreadable>";
  return buf;
}

TEST(NameThisThread, NamesTheCallingThreadAndCutsLongNamesAtTheKernelsLimit) {
  struct tc {
    std::string given;
    std::string shown;
  };
  // Linux keeps 16 bytes per name, terminator included, so 15 characters survive: "playback
  // controller" has 19 and loses its last four.
  const tc cases[] = {
      {"tile meter", "tile meter"},
      {"exactly15-bytes", "exactly15-bytes"},
      {"playback controller", "playback contro"},
  };
  for (const tc& c : cases) {
    std::string seen;
    std::thread([&] {
      NameThisThread(c.given);
      seen = nameOfThisThread();
    }).join();
    EXPECT_EQ(seen, c.shown) << c.given;
  }
}

TEST(NameThisThread, LeavesOtherThreadsNamesAlone) {
  const std::string before = nameOfThisThread();
  std::thread([] { NameThisThread("someone else"); }).join();
  EXPECT_EQ(nameOfThisThread(), before);
}

}  // namespace
}  // namespace lumetta::base
