/*
 * Builds the token tree from two kinds of object: nodes, which point strongly up to their parents
 * and carry values and the clock, and cancel cores, which hold the end state and link to each
 * other only weakly. Value and clock nodes share their parent's core; WithCancel and WithDeadline
 * make a new one. An end, whether from a cancel function, a deadline callback or a parent, stores
 * its error under the core's mutex, then closes the done channel and passes to the children with
 * that mutex released.
 */
#include "base/token.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "base/select.hpp"
#include "base/timer.hpp"
#include "base/timer_service.hpp"

namespace lumetta::base {

const Error ErrCanceled = NewError("context canceled");
const Error ErrDeadlineExceeded = NewError("context deadline exceeded");

bool IsCancellation(const Error& err) {
  return Is(err, ErrCanceled);
}

namespace detail {

struct CancelCore {
  Chan<Unit> done{0};
  // Settled before the token is handed out and only read afterwards, so Deadline() takes no lock.
  std::optional<SteadyTime> deadline;

  std::mutex mu;
  Error err;                                        // under mu
  std::vector<std::weak_ptr<CancelCore>> children;  // under mu
  std::uint64_t timerId = 0;                        // under mu
  const Clock* timerClock = nullptr;                // under mu; the clock timerId waits on
  std::weak_ptr<CancelCore> parent;                 // set once at creation

  // A token dropped without its cancel must not leave its deadline callback queued until then.
  ~CancelCore() {
    if (timerId) timerClock->CancelScheduled(timerId);
  }

  // Ends this token and every descendant; only the first end counts.
  void end(const Error& why) {
    std::vector<std::weak_ptr<CancelCore>> kids;
    std::uint64_t timer = 0;
    const Clock* clock = nullptr;
    {
      std::lock_guard lk(mu);
      if (err) return;
      err = why;
      // Children and timer are moved out under mu and dealt with after it is released, so no
      // core's mutex is held while another's is taken on the way down.
      kids.swap(children);
      timer = std::exchange(timerId, 0);
      clock = timerClock;
    }
    if (timer) clock->CancelScheduled(timer);
    // Closed after err is set: whoever wakes on Done() already finds the reason in Err().
    done.Close();
    for (auto& k : kids) {
      if (auto c = k.lock()) c->end(why);
    }
  }

  // Takes an ended child off the list, along with children already destroyed, so a long-lived
  // parent does not gather dead entries.
  void detach(const CancelCore* child) {
    std::lock_guard lk(mu);
    std::erase_if(children, [&](const std::weak_ptr<CancelCore>& w) {
      auto c = w.lock();
      return !c || c.get() == child;
    });
  }
};

struct TokenNode {
  std::shared_ptr<const TokenNode> parent;
  std::shared_ptr<CancelCore> cancel;  // the nearest ancestor that can end; null for background
  const Clock* clock = nullptr;        // null: the system clock
  const void* key = nullptr;
  std::any value;
};

}  // namespace detail

namespace {

const std::shared_ptr<const detail::TokenNode>& backgroundNode() {
  // Never destroyed, so tokens used during static destruction still have their root.
  static const auto* n = new std::shared_ptr<const detail::TokenNode>(std::make_shared<detail::TokenNode>());
  return *n;
}

// Creates a child core under parent's nearest core, ending it at once if the parent has ended.
std::shared_ptr<detail::CancelCore> newChildCore(const std::shared_ptr<detail::CancelCore>& parent) {
  auto core = std::make_shared<detail::CancelCore>();
  if (!parent) return core;
  core->parent = parent;
  core->deadline = parent->deadline;
  Error parentErr;
  {
    std::lock_guard lk(parent->mu);
    parentErr = parent->err;
    // The check and the push share one lock. Were it released between them, the parent could end
    // and hand out its list without this child, which would then miss the end.
    if (!parentErr) {
      std::erase_if(parent->children, [](const std::weak_ptr<detail::CancelCore>& w) { return w.expired(); });
      parent->children.push_back(core);
    }
  }
  if (parentErr) core->end(parentErr);
  return core;
}

CancelFunc cancelFuncFor(const std::shared_ptr<detail::CancelCore>& core) {
  // Holds the core strongly, so cancelling still works on descendants after the token itself is
  // dropped. A second call changes nothing.
  return [core] {
    core->end(ErrCanceled);
    if (auto p = core->parent.lock()) p->detach(core.get());
  };
}

}  // namespace

Token::Token() : node_(backgroundNode()) {}

const std::shared_ptr<detail::CancelCore>& Token::cancelCore() const {
  return node_->cancel;
}

const base::Clock& Token::Clock() const {
  return node_->clock ? *node_->clock : SystemClock();
}

Error Token::Err() const {
  const auto& c = cancelCore();
  if (!c) return Error{};
  std::lock_guard lk(c->mu);
  return c->err;
}

Chan<Unit> Token::Done() const {
  const auto& c = cancelCore();
  return c ? c->done : Chan<Unit>{};
}

std::optional<SteadyTime> Token::Deadline() const {
  const auto& c = cancelCore();
  return c ? c->deadline : std::nullopt;
}

void Token::Wait() const {
  Chan<Unit> d = Done();
  if (d.IsNil()) {
    Chan<Unit> never(0);
    never.Recv();
    return;
  }
  d.Recv();
}

bool Token::WaitFor(std::chrono::nanoseconds d) const {
  Timer t(d, Clock());
  bool ended = false;
  Select().Done(*this, [&] { ended = true; }).Recv(t.C()).Wait();
  return ended;
}

const std::any* Token::findValue(const void* key) const {
  for (const detail::TokenNode* n = node_.get(); n; n = n->parent.get()) {
    // The nearest node wins, so a value set lower down hides an ancestor's under the same key.
    // Nodes without a value have a null key; has_value keeps a null lookup from matching them.
    if (n->key == key && n->value.has_value()) return &n->value;
  }
  return nullptr;
}

std::pair<Token, CancelFunc> WithCancel(const Token& parent) {
  auto core = newChildCore(parent.cancelCore());
  auto node = std::make_shared<detail::TokenNode>();
  node->parent = parent.node_;
  node->cancel = core;
  node->clock = parent.node_->clock;
  return {Token(std::move(node)), cancelFuncFor(core)};
}

std::pair<Token, CancelFunc> WithDeadline(const Token& parent, SteadyTime deadline) {
  auto pd = parent.Deadline();
  // With a parent due at 5 s and 8 s asked for, the child keeps the inherited 5 s and arms no
  // timer of its own.
  if (pd && *pd <= deadline) return WithCancel(parent);  // the parent ends first anyway
  auto core = newChildCore(parent.cancelCore());
  core->deadline = deadline;
  auto node = std::make_shared<detail::TokenNode>();
  node->parent = parent.node_;
  node->cancel = core;
  node->clock = parent.node_->clock;
  const Clock& clock = parent.Clock();
  if (deadline <= clock.Monotonic()) {
    core->end(ErrDeadlineExceeded);
  } else {
    // Weak, so a waiting timer does not keep a dropped token's core alive; the core's destructor
    // then removes the timer.
    std::weak_ptr<detail::CancelCore> weak = core;
    // Held across ScheduleAt: if the callback fires on another thread at once, its end() waits
    // here until timerId is stored.
    std::lock_guard lk(core->mu);
    // The core is already in its parent's list, so the parent may have ended it by now, and no
    // timer is needed.
    if (!core->err) {
      core->timerClock = &clock;
      core->timerId = clock.ScheduleAt(deadline, [weak] {
        if (auto c = weak.lock()) {
          c->end(ErrDeadlineExceeded);
          if (auto p = c->parent.lock()) p->detach(c.get());
        }
      });
    }
  }
  return {Token(std::move(node)), cancelFuncFor(core)};
}

std::pair<Token, CancelFunc> WithTimeout(const Token& parent, std::chrono::nanoseconds timeout) {
  // Saturation keeps a huge timeout from wrapping into the past and ending the token at once.
  return WithDeadline(parent, detail::SaturatedAfter(parent.Clock().Monotonic(), timeout));
}

Token WithAnyValue(const Token& parent, const void* key, std::any value) {
  auto node = std::make_shared<detail::TokenNode>();
  node->parent = parent.node_;
  node->cancel = parent.cancelCore();
  node->clock = parent.node_->clock;
  node->key = key;
  node->value = std::move(value);
  return Token(std::move(node));
}

Token WithClock(const Token& parent, const Clock& clock) {
  auto node = std::make_shared<detail::TokenNode>();
  node->parent = parent.node_;
  node->cancel = parent.cancelCore();
  // Affects waits and deadlines made from here down; a timer already armed stays on the clock kept
  // in its core.
  node->clock = &clock;
  return Token(std::move(node));
}

}  // namespace lumetta::base
