/*
 * Builds SourceErrors, renders them as text and finds their kind again in an error's chain, where
 * the outermost SourceError decides if there are several.
 */
#include "source/source_error.hpp"

#include <utility>

namespace lumetta::source {

std::string SourceError::Text() const {
  std::string cause = Err ? Err.Text() : std::string("<nil>");
  if (Op.empty()) return cause;
  return Op + ": " + cause;
}

base::Error NewSourceError(std::string op, ErrorKind kind, base::Error cause) {
  return base::MakeError(SourceError{std::move(op), kind, std::move(cause)});
}

ErrorKind KindOf(const base::Error& err) {
  const SourceError* se = base::As<SourceError>(err);
  return se ? se->Kind : ErrorKindNone;
}

}  // namespace lumetta::source
