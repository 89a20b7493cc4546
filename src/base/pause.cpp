#include "base/pause.hpp"

namespace lumetta::base {

Error Pause(const Token& token, std::chrono::nanoseconds d) {
  // An ended token wins even over a zero wait, whose timer would otherwise race it.
  if (Error ended = token.Err()) return ended;
  if (token.WaitFor(d)) return token.Err();
  return {};
}

}  // namespace lumetta::base
