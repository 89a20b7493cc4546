#include "base/log.hpp"

#include "base/printable_text.hpp"

#include <cstdlib>
#include <memory>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace lumetta::base {

namespace {

spdlog::logger& logger() {
  // Never deleted, so code running during static destruction can still log.
  static spdlog::logger* l = [] {
    auto* lg = new spdlog::logger("lumetta", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    lg->set_pattern("%Y/%m/%d %H:%M:%S %v", spdlog::pattern_time_type::local);
    lg->set_level(spdlog::level::trace);
    lg->flush_on(spdlog::level::trace);
    return lg;
  }();
  return *l;
}

}  // namespace

// One message is one line: what a message quotes from outside cannot start a line of its own.
void LogLine(std::string_view message) {
  logger().info("{}", PrintableText(std::string(message)));
}

void FatalLine(std::string_view message) {
  logger().critical("{}", PrintableText(std::string(message)));
  logger().flush();
  std::_Exit(1);
}

}  // namespace lumetta::base
