#pragma once
// Errors as values. An empty Error is success; otherwise it carries a text and zero or more causes
// (one for a wrap, several for a join). Sentinels are Error constants compared by identity through
// any depth of wrapping (Is); typed error records are found depth-first in the chain (As<T>).
//
// One way to build errors, used everywhere:
//   NewError("video sink is required")                 a fixed text (sentinels are made this way)
//   Errorf("unrecognized status {}", code)              a formatted text, no cause
//   Wrap(err, "open video")                             "open video: " + err's text, err kept as cause
//   Wrapf(err, "no video data for {}", name)            formatted prefix + ": " + err's text
//   WrapText(err, text)                                 any text, err kept as cause (for %w mid-text)
//   Join(a, b, ...)                                     texts one per line, every part kept; empties skipped
//   MakeError(SourceError{...})                         a typed record: text from T::Text(), cause T::Unwrap()
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace lumetta::base {

class Error {
 public:
  Error() = default;  // success

  explicit operator bool() const noexcept { return node_ != nullptr; }
  bool ok() const noexcept { return node_ == nullptr; }

  // The full text; empty for success.
  const std::string& Text() const noexcept;
  // Direct causes (one for a wrap, several for a join, none for a leaf).
  const std::vector<Error>& Causes() const noexcept;

  // Identity: two Errors are the same error when they share one node (copies of one sentinel).
  bool SameAs(const Error& other) const noexcept { return node_ == other.node_; }

  // The typed record stored in this node (not its causes), or nullptr.
  template <class T>
  const T* Record() const noexcept {
    if (!node_ || !node_->recordType || *node_->recordType != typeid(T)) return nullptr;
    return static_cast<const T*>(node_->record.get());
  }

  static Error Make(std::string text, std::vector<Error> causes = {});

  template <class T>
  static Error MakeRecord(std::string text, std::vector<Error> causes, T record) {
    auto n = std::make_shared<Node>();
    n->text = std::move(text);
    n->causes = std::move(causes);
    n->record = std::make_shared<const T>(std::move(record));
    n->recordType = &typeid(T);
    Error e;
    e.node_ = std::move(n);
    return e;
  }

 private:
  struct Node {
    std::string text;
    std::vector<Error> causes;
    std::shared_ptr<const void> record;
    const std::type_info* recordType = nullptr;
  };
  std::shared_ptr<const Node> node_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

Error NewError(std::string text);

template <class... A>
Error Errorf(fmt::format_string<A...> f, A&&... args) {
  return NewError(fmt::format(f, std::forward<A>(args)...));
}

// Wrapping success gives success, so call sites can wrap unconditionally.
Error Wrap(Error cause, std::string_view prefix);
Error WrapText(Error cause, std::string text);

template <class... A>
Error Wrapf(Error cause, fmt::format_string<A...> f, A&&... args) {
  if (!cause) return cause;
  return Wrap(std::move(cause), fmt::format(f, std::forward<A>(args)...));
}

// Joins errors: the texts of the non-empty ones, one per line; success when all are empty;
// a single non-empty error is returned as a join of one (its text unchanged).
Error Join(std::vector<Error> errs);
template <class... E>
Error Join(Error first, E... rest) {
  return Join(std::vector<Error>{std::move(first), std::move(rest)...});
}

// True when target (compared by identity) is err or anywhere in its chain.
bool Is(const Error& err, const Error& target);

// The first record of type T in err's chain, depth-first; nullptr when none.
// The pointer lives as long as err does.
template <class T>
const T* As(const Error& err) {
  if (!err) return nullptr;
  if (const T* r = err.Record<T>()) return r;
  for (const Error& c : err.Causes()) {
    if (const T* r = As<T>(c)) return r;
  }
  return nullptr;
}

// Builds an Error from a typed record T that provides `std::string Text() const` and optionally
// `Error Unwrap() const` (its cause).
template <class T>
Error MakeError(T record) {
  std::string text = record.Text();
  std::vector<Error> causes;
  if constexpr (requires(const T& t) { { t.Unwrap() } -> std::convertible_to<Error>; }) {
    Error c = record.Unwrap();
    if (c) causes.push_back(std::move(c));
  }
  return Error::MakeRecord<T>(std::move(text), std::move(causes), std::move(record));
}

}  // namespace lumetta::base

template <>
struct fmt::formatter<lumetta::base::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const lumetta::base::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e ? std::string_view(e.Text()) : "<nil>", ctx);
  }
};
