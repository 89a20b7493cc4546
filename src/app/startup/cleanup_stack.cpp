#include "app/startup/cleanup_stack.hpp"

#include <utility>

namespace lumetta::app {

void CleanupStack::Push(std::string name, std::function<void()> fn) {
  steps_.push_back(Step{std::move(name), std::move(fn)});
}

void CleanupStack::RunAll() {
  while (!steps_.empty()) {
    // Taken off before it runs: a clean-up is never run twice, even when it pushes another one.
    Step step = std::move(steps_.back());
    steps_.pop_back();
    if (step.fn) step.fn();
  }
}

std::vector<std::string> CleanupStack::Names() const {
  std::vector<std::string> names;
  names.reserve(steps_.size());
  for (const Step& s : steps_) names.push_back(s.name);
  return names;
}

}  // namespace lumetta::app
