#pragma once
// A command-line option parser: long options (--name value, --name=value), short letters (-n value,
// -nvalue, -n=value), grouped letters (-sf; a value-taking letter takes the rest of the group or
// the next argument), booleans with an optional explicit value (--sync=false), "--" ending the
// options, and positional arguments collected in between. It never prints and never exits: every
// problem comes back as an error whose text is meant for the user.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace lumetta::app {

// Returned by Parse for --help/-h when no help option is defined (after the usage hook ran).
extern const base::Error ErrHelp;  // "help requested"

class OptionParser {
 public:
  explicit OptionParser(std::string name) : name_(std::move(name)) {}

  // Each option writes into its target; a target keeps its value until its option is parsed.
  // shortName 0 means no short letter. Options are listed in the order they are defined.
  void Bool(bool* target, std::string longName, char shortName, std::string help);
  // valueName replaces "string" in the listing ("--listen-channels N,M").
  void String(std::string* target, std::string longName, char shortName, std::string help,
              std::string valueName = "");
  // Repeatable: each occurrence appends its value ("-d A -d B"); the listing shows valueName.
  void Strings(std::vector<std::string>* target, std::string longName, char shortName, std::string help,
               std::string valueName = "");
  void Int64(std::int64_t* target, std::string longName, char shortName, std::string help);
  void Uint32(std::uint32_t* target, std::string longName, char shortName, std::string help);

  // Called before ErrHelp is returned; never called when a help option is defined.
  void SetUsage(std::function<void()> usage) { usage_ = std::move(usage); }

  // Parses the arguments after the program name. Stops at the first error.
  base::Error Parse(std::span<const std::string> args);

  // Whether the option was given on the command line (by long name).
  bool Changed(std::string_view longName) const;
  // The positional arguments, in order, including everything after "--".
  const std::vector<std::string>& Positional() const { return positional_; }

  // One line per option in definition order: "  -d, --domain string" (or "      --name" without a
  // letter), padded to three columns beyond the longest such part, then the help text.
  std::string Listing() const;

  const std::string& Name() const { return name_; }

 private:
  enum class Kind { Bool, String, Strings, Int64, Uint32 };
  struct Option {
    std::string longName;
    char shortName = 0;
    Kind kind = Kind::Bool;
    std::string help;
    void* target = nullptr;
    bool changed = false;
    std::string valueName;  // String and Strings only: shown instead of "string"; empty for the default
  };

  void define(Kind kind, void* target, std::string longName, char shortName, std::string help);
  Option* findLong(std::string_view name);
  Option* findShort(char letter);
  base::Error set(Option& opt, std::string_view value);
  // Handles one argument starting with "--"; may consume the next argument.
  base::Error parseLong(std::string_view arg, std::span<const std::string>& rest);
  // Handles one group of short letters (without its dash); may consume the next argument.
  base::Error parseShort(std::string_view group, std::span<const std::string>& rest);

  std::string name_;
  std::vector<Option> options_;
  std::vector<std::string> positional_;
  std::function<void()> usage_;
};

}  // namespace lumetta::app
