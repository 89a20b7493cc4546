/*
 * Blocks on a timer and a token together, after a first check that lets an ended token return
 * without starting the timer.
 */
#include "adapter/mxl/wait_for_temporary_retry.hpp"

#include "base/select.hpp"
#include "base/timer.hpp"

namespace lumetta::adapter::mxl {

base::Error waitForTemporaryRetry(const base::Token& token, base::Duration d) {
  if (auto err = token.Err()) return err;
  base::Timer timer(d);
  base::Error result;
  base::Select().Recv(timer.C(), [](auto) {}).Done(token, [&] { result = token.Err(); }).Wait();
  timer.Stop();
  return result;
}

}  // namespace lumetta::adapter::mxl
