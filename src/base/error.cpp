/*
 * Builds errors as immutable shared nodes of a text and its causes, with a null node meaning
 * success. Wrapping or joining real errors creates a new node that keeps the old ones as causes,
 * and Is walks those causes to find a sentinel by node identity.
 */
#include "base/error.hpp"

namespace lumetta::base {

namespace {
// These let the accessors return a reference even for success, which has no node.
const std::string kEmpty;
const std::vector<Error> kNoCauses;
}  // namespace

const std::string& Error::Text() const noexcept { return node_ ? node_->text : kEmpty; }

const std::vector<Error>& Error::Causes() const noexcept { return node_ ? node_->causes : kNoCauses; }

Error Error::Make(std::string text, std::vector<Error> causes) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  n->causes = std::move(causes);
  Error e;
  e.node_ = std::move(n);
  return e;
}

Error NewError(std::string text) { return Error::Make(std::move(text)); }

Error Wrap(Error cause, std::string_view prefix) {
  if (!cause) return cause;
  std::string text;
  text.reserve(prefix.size() + 2 + cause.Text().size());
  text.append(prefix).append(": ").append(cause.Text());
  // cause is moved from here, so its text had to be copied first.
  return Error::Make(std::move(text), {std::move(cause)});
}

Error WrapText(Error cause, std::string text) {
  if (!cause) return cause;
  return Error::Make(std::move(text), {std::move(cause)});
}

Error Join(std::vector<Error> errs) {
  std::vector<Error> kept;
  std::string text;
  for (Error& e : errs) {
    if (!e) continue;
    if (!kept.empty()) text.push_back('\n');
    text.append(e.Text());
    kept.push_back(std::move(e));
  }
  if (kept.empty()) return Error{};
  return Error::Make(std::move(text), std::move(kept));
}

bool Is(const Error& err, const Error& target) {
  // Success matches only success.
  if (!err || !target) return !err && !target;
  if (err.SameAs(target)) return true;
  for (const Error& c : err.Causes()) {
    if (Is(c, target)) return true;
  }
  return false;
}

}  // namespace lumetta::base
