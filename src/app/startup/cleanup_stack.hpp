#pragma once
// Clean-ups registered while the program starts, run in the reverse order of registration: on a
// normal end, and on an abnormal end with whatever had been registered until then.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace lumetta::app {

class CleanupStack {
 public:
  CleanupStack() = default;
  CleanupStack(const CleanupStack&) = delete;
  CleanupStack& operator=(const CleanupStack&) = delete;
  // Runs what is still registered, so no path can leave a resource behind.
  ~CleanupStack() { RunAll(); }

  // The name only labels the step (tests read the order).
  void Push(std::string name, std::function<void()> fn);
  // Runs every registered clean-up, last registered first, each exactly once. A clean-up that
  // registers another one while running gets it run too, before the rest.
  void RunAll();

  std::size_t Size() const { return steps_.size(); }
  // The names in registration order.
  std::vector<std::string> Names() const;

 private:
  struct Step {
    std::string name;
    std::function<void()> fn;
  };
  std::vector<Step> steps_;
};

}  // namespace lumetta::app
