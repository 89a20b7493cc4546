/*
 * Turns the JSON text of a flow definition into a flowDef. The text is parsed and its root
 * checked, then the members are read one by one through two small helpers, and the first failure
 * ends the decoding with its error.
 */
#include "source/flow_def.hpp"

#include <utility>

#include "base/json.hpp"

namespace lumetta::source {

namespace {

// The result has two layers: an error when the member can't be read as a string, and inside a
// success an optional that may be empty. When it is empty, out is left untouched and keeps its
// default.
base::Error readString(const base::LenientObject& o, std::string_view name, std::string& out) {
  auto v = o.String(name);
  if (!v) return v.error();
  if (*v) out = std::move(**v);
  return {};
}

base::Error readInt(const base::LenientObject& o, std::string_view name, std::int64_t& out) {
  auto v = o.Int(name);
  if (!v) return v.error();
  if (*v) out = **v;
  return {};
}

}  // namespace

base::Result<flowDef> decodeFlowDef(std::string_view text) {
  auto doc = base::ParseJson(text);
  if (!doc) return base::Fail(doc.error());
  flowDef def;
  // A null document decodes to the zero definition, like an empty object.
  if (doc->is_null()) return def;
  if (!doc->is_object()) {
    return base::Fail(
        base::Errorf("json: cannot unmarshal {} into flow definition", base::JsonTypeName(*doc)));
  }
  auto root = base::LenientObject::From(*doc, "flow definition");
  if (!root) return base::Fail(root.error());

  if (auto e = readString(*root, "label", def.Label)) return base::Fail(e);
  if (auto e = readInt(*root, "frame_width", def.FrameWidth)) return base::Fail(e);
  if (auto e = readInt(*root, "frame_height", def.FrameHeight)) return base::Fail(e);
  if (auto e = readString(*root, "media_type", def.MediaType)) return base::Fail(e);
  if (auto e = readString(*root, "colorspace", def.Colorspace)) return base::Fail(e);
  auto rate = root->Object("grain_rate");
  if (!rate) return base::Fail(rate.error());
  // Without a grain_rate the rate stays 0/0, and one that holds only a numerator of 25 gives 25/0.
  if (*rate) {
    if (auto e = readInt(**rate, "numerator", def.GrainRate.Numerator)) return base::Fail(e);
    if (auto e = readInt(**rate, "denominator", def.GrainRate.Denominator)) return base::Fail(e);
  }
  return def;
}

}  // namespace lumetta::source
