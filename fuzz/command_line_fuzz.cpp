// The command line: any arguments (NUL-separated in the input) parse to a record or an error, and
// what start-up derives from an accepted record is well defined.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/core/app_args.hpp"
#include "app/core/normalize_feed_input.hpp"
#include "app/core/startup.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty()) args.push_back(std::move(current));

  lumetta::app::AppOptions options;
  if (options.Parse(args)) return 0;
  lumetta::app::appArgs a = options.Args();
  lumetta::app::applyDefaultDomains(a);
  (void)lumetta::app::normalizeFeedInput(a.VideoDomain, a.VideoFlowId);
  (void)lumetta::app::normalizeFeedInput(a.AudioDomain, a.AudioFlowId);
  (void)lumetta::app::startupRetryPolicy(a.MaxAttempts);
  (void)lumetta::app::firstDesiredSession(a);
  return 0;
}
