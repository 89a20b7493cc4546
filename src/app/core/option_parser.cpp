/*
 * Turns command-line arguments into values written through the pointers given when each option was
 * defined. Definitions append to one table; Parse then walks the arguments once and hands each
 * dash argument to the long or the short path, which looks the option up and passes its text to
 * set, where conversion and storing happen. The unread arguments are one span passed by reference,
 * so an option that takes the next argument as its value also removes it from Parse's walk.
 * Options have to be defined before Parse runs, and their targets must outlive it. Values stored
 * before an error stay stored.
 */
#include "app/core/option_parser.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/core/strconv.hpp"

namespace lumetta::app {

const base::Error ErrHelp = base::NewError("help requested");

// The target's type is lost here and kind is what set casts by, so the two must match. Names and
// letters have to be unique: the lookups stop at the first match.
void OptionParser::define(Kind kind, void* target, std::string longName, char shortName, std::string help) {
  options_.push_back(Option{std::move(longName), shortName, kind, std::move(help), target, false, {}});
}

void OptionParser::Bool(bool* target, std::string longName, char shortName, std::string help) {
  define(Kind::Bool, target, std::move(longName), shortName, std::move(help));
}
void OptionParser::String(std::string* target, std::string longName, char shortName, std::string help,
                          std::string valueName) {
  define(Kind::String, target, std::move(longName), shortName, std::move(help));
  // define has just appended the option, so back() is that one.
  options_.back().valueName = std::move(valueName);
}
void OptionParser::Strings(std::vector<std::string>* target, std::string longName, char shortName,
                           std::string help, std::string valueName) {
  define(Kind::Strings, target, std::move(longName), shortName, std::move(help));
  options_.back().valueName = std::move(valueName);
}
void OptionParser::Int64(std::int64_t* target, std::string longName, char shortName, std::string help) {
  define(Kind::Int64, target, std::move(longName), shortName, std::move(help));
}
void OptionParser::Uint32(std::uint32_t* target, std::string longName, char shortName, std::string help) {
  define(Kind::Uint32, target, std::move(longName), shortName, std::move(help));
}

OptionParser::Option* OptionParser::findLong(std::string_view name) {
  auto it =
      std::find_if(options_.begin(), options_.end(), [&](const Option& o) { return o.longName == name; });
  return it == options_.end() ? nullptr : &*it;
}

OptionParser::Option* OptionParser::findShort(char letter) {
  // 0 marks an option without a letter; a zero byte in a group would otherwise match the first
  // such option.
  if (letter == 0) return nullptr;
  auto it =
      std::find_if(options_.begin(), options_.end(), [&](const Option& o) { return o.shortName == letter; });
  return it == options_.end() ? nullptr : &*it;
}

bool OptionParser::Changed(std::string_view longName) const {
  return std::any_of(options_.begin(), options_.end(),
                     [&](const Option& o) { return o.longName == longName && o.changed; });
}

// On a failed conversion the target keeps its value and changed stays as it was.
base::Error OptionParser::set(Option& opt, std::string_view value) {
  base::Error cause;
  switch (opt.kind) {
    case Kind::Bool: {
      auto v = ParseBool(value);
      if (v)
        *static_cast<bool*>(opt.target) = *v;
      else
        cause = v.error();
      break;
    }
    case Kind::String:
      *static_cast<std::string*>(opt.target) = std::string(value);
      break;
    case Kind::Strings:
      // Values already in the target stay in front of the parsed ones.
      static_cast<std::vector<std::string>*>(opt.target)->emplace_back(value);
      break;
    case Kind::Int64: {
      auto v = ParseInt(value, 64);
      if (v)
        *static_cast<std::int64_t*>(opt.target) = *v;
      else
        cause = v.error();
      break;
    }
    case Kind::Uint32: {
      auto v = ParseUint(value, 32);
      if (v)
        *static_cast<std::uint32_t*>(opt.target) = static_cast<std::uint32_t>(*v);
      else
        cause = v.error();
      break;
    }
  }
  if (cause) {
    std::string flag = opt.shortName ? fmt::format("-{}, --{}", opt.shortName, opt.longName)
                                     : fmt::format("--{}", opt.longName);
    return base::WrapText(
        cause, fmt::format("invalid argument {} for {} flag: {}", Quote(value), Quote(flag), cause));
  }
  opt.changed = true;
  return {};
}

base::Error OptionParser::parseLong(std::string_view arg, std::span<const std::string>& rest) {
  std::string_view name = arg.substr(2);
  // Refuses "---x" and "--=x"; a bare "--" has been handled by Parse.
  if (name.empty() || name[0] == '-' || name[0] == '=') return base::Errorf("bad flag syntax: {}", arg);
  std::string_view value;
  bool hasValue = false;
  // The first '=' splits, so "--name=a=b" gives "a=b". hasValue keeps "--name=" an empty value
  // instead of a missing one.
  if (auto eq = name.find('='); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
    hasValue = true;
  }
  Option* opt = findLong(name);
  if (!opt) {
    if (name == "help") {
      if (usage_) usage_();
      return ErrHelp;
    }
    return base::Errorf("unknown flag: --{}", name);
  }
  if (hasValue) return set(*opt, value);
  // A boolean does not take the next argument: in "--sync false", sync becomes true and "false"
  // ends up positional.
  if (opt->kind == Kind::Bool) return set(*opt, "true");
  if (rest.empty()) return base::Errorf("flag needs an argument: {}", arg);
  // Taken even when it starts with a dash: after "--domain", "--sync" is the domain.
  value = rest.front();
  rest = rest.subspan(1);
  return set(*opt, value);
}

base::Error OptionParser::parseShort(std::string_view group, std::span<const std::string>& rest) {
  std::string_view letters = group;
  while (!letters.empty()) {
    // A byte with the top bit set belongs to a multi-byte character and cannot be an option
    // letter.
    Option* opt = letters[0] & 0x80 ? nullptr : findShort(letters[0]);
    if (!opt) {
      if (letters[0] == 'h') {
        if (usage_) usage_();
        return ErrHelp;
      }
      return base::Errorf("unknown shorthand flag: {} in -{}", QuoteFirstCharacter(letters), group);
    }
    std::string_view after = letters.substr(1);
    // Tested before the boolean case, or the '=' of "-s=false" would be looked up as the next
    // letter.
    if (!after.empty() && after[0] == '=') return set(*opt, after.substr(1));  // -d=value, -s=false
    if (opt->kind == Kind::Bool) {
      if (base::Error err = set(*opt, "true")) return err;
      letters = after;
      continue;
    }
    if (!after.empty()) return set(*opt, after);  // -dvalue, or the rest of a group
    if (rest.empty()) {
      return base::Errorf("flag needs an argument: {} in -{}", QuoteFirstCharacter(letters), group);
    }
    std::string_view value = rest.front();
    rest = rest.subspan(1);
    return set(*opt, value);
  }
  return {};
}

base::Error OptionParser::Parse(std::span<const std::string> args) {
  std::span<const std::string> rest = args;
  while (!rest.empty()) {
    std::string_view arg = rest.front();
    rest = rest.subspan(1);
    // A lone "-" and an empty argument count as positional.
    if (arg.size() < 2 || arg[0] != '-') {
      positional_.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      positional_.insert(positional_.end(), rest.begin(), rest.end());
      return {};
    }
    base::Error err = arg[1] == '-' ? parseLong(arg, rest) : parseShort(arg.substr(1), rest);
    if (err) return err;
  }
  return {};
}

std::string OptionParser::Listing() const {
  std::vector<std::string> left;
  std::size_t widest = 0;
  for (const Option& o : options_) {
    std::string l = o.shortName ? fmt::format("  -{}, --{}", o.shortName, o.longName)
                                : fmt::format("      --{}", o.longName);
    switch (o.kind) {
      case Kind::Bool:
        break;
      case Kind::String:
      case Kind::Strings:
        l += " " + (o.valueName.empty() ? std::string("string") : o.valueName);
        break;
      case Kind::Int64:
        l += " int";
        break;
      case Kind::Uint32:
        l += " uint32";
        break;
    }
    widest = std::max(widest, l.size());
    left.push_back(std::move(l));
  }
  std::string out;
  for (std::size_t i = 0; i < options_.size(); ++i) {
    out += left[i];
    // widest is at least the size of each part, so the subtraction cannot wrap. With a widest part
    // of 21, a part of 12 gets 12 spaces, and its help starts after 24 characters like the others.
    out.append(widest + 3 - left[i].size(), ' ');
    out += options_[i].help;
    out += '\n';
  }
  return out;
}

}  // namespace lumetta::app
