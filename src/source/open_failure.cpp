/*
 * Turns bare failures to open a flow or create an instance into texts that say what is wrong with
 * the domain. Each explain function first decides whether it has anything to add and hands the
 * error back as it came if not. Otherwise it wraps the error, so the old one stays in the chain
 * and its text leads the new one.
 */
#include "source/open_failure.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "mxl/flow_listing.hpp"
#include "source/mxl_library.hpp"

namespace lumetta::source {

namespace {

constexpr std::int32_t kFlowNotFound = mxl::MXL_ERR_FLOW_NOT_FOUND;

std::string describeFlow(const mxl::FlowSummary& f) {
  std::string what = f.label.empty() ? std::string() : fmt::format("\"{}\", ", f.label);
  what += mxl::FlowFormatText(f);
  return fmt::format("{} ({})", f.id, what);
}

}  // namespace

std::string flowsThere(std::string_view domain) {
  auto flows = mxl::ListFlows(std::string(domain));
  // Empty rather than an error, so that explainFlowOpenFailure can drop the clause together with
  // its "; ".
  if (!flows) return {};
  if (flows->empty()) return "the domain has no flows";
  std::string text = "flows there: ";
  for (std::size_t i = 0; i < flows->size() && i < kFlowsNamedAtMost; ++i) {
    if (i > 0) text += ", ";
    text += describeFlow((*flows)[i]);
  }
  // With 8 flows six are named and " and 2 more" follows; with exactly 6 nothing is added.
  if (flows->size() > kFlowsNamedAtMost)
    text += fmt::format(" and {} more", flows->size() - kFlowsNamedAtMost);
  return text;
}

base::Error explainFlowOpenFailure(base::Error err, std::string_view domain, std::string_view flowUUID) {
  if (!mxlapi::IsStatus(err, kFlowNotFound)) return err;
  std::string text = fmt::format("{}: flow {} does not exist in {}", err.Text(), flowUUID, domain);
  if (std::string there = flowsThere(domain); !there.empty()) text += "; " + there;
  return base::WrapText(std::move(err), std::move(text));
}

base::Error explainInstanceFailure(base::Error err, std::string_view domain) {
  // Success passes through, so it is never wrapped into a failure.
  if (!err) return err;
  // stat needs a terminated string, which a string_view does not promise.
  const std::string path(domain);
  struct stat st {};
  std::string why;
  if (::stat(path.c_str(), &st) != 0) {
    why = errno == ENOENT ? "does not exist" : fmt::format("cannot be examined ({})", std::strerror(errno));
  } else if (!S_ISDIR(st.st_mode)) {
    why = "is not a directory";
  } else {
    return err;  // the domain is there: nothing to add to the library's words
  }
  return base::WrapText(err, fmt::format("{}: domain {} {}", err.Text(), path, why));
}

}  // namespace lumetta::source
