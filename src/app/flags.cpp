/*
 * Parses command-line flags. Registration stores a pointer to the target variable and the target's
 * current value as the default text. Parse writes into those variables as it walks the arguments,
 * and Usage lists the registered flags from the name-ordered map.
 */
#include "app/flags.h"

#include <fmt/format.h>

namespace omnel::app {

bool ParseBool(const std::string& text, bool* out) {
  // Only these exact spellings count: "yes" or "TRue" fail, and out is left untouched on failure.
  static const char* const kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* t : kTrue)
    if (text == t) return *out = true, true;
  for (const char* f : kFalse)
    if (text == f) return *out = false, true;
  return false;
}

void FlagSet::Bool(const std::string& name, bool* target, const std::string& usage) {
  // Registering a name again replaces the earlier flag.
  flags_[name] = Flag{true, target, nullptr, usage, *target ? "true" : "false"};
}

void FlagSet::String(const std::string& name, std::string* target, const std::string& usage) {
  flags_[name] = Flag{false, nullptr, target, usage, *target};
}

FlagSet::Parsed FlagSet::Parse(const std::vector<std::string>& args) {
  Parsed result;
  size_t i = 0;
  auto bad = [&](std::string error) {
    result.outcome = Outcome::Bad;
    result.error = std::move(error);
    return result;
  };
  // For {"-debug", "--apiSrvAddr", "x", "file"}, debug becomes true, apiSrvAddr takes "x" as the
  // next argument, and parsing stops at "file", which goes to rest.
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // not a flag ("-" alone included)
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    ++i;
    std::string name = arg.substr(dashes);
    // "---x" and "-=x" are refused here.
    if (name.empty() || name[0] == '-' || name[0] == '=') return bad("bad flag syntax: " + arg);

    bool has_value = false;
    std::string value;
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }

    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // -h and -help ask for usage only when no flag of that name was registered.
      if (name == "help" || name == "h") {
        result.outcome = Outcome::Help;
        return result;
      }
      return bad("flag provided but not defined: -" + name);
    }
    Flag& flag = it->second;
    if (flag.is_bool) {
      // A boolean takes its value only after "=": "-debug false" sets it and stops at "false".
      bool v = true;
      if (has_value && !ParseBool(value, &v))
        return bad(fmt::format("invalid boolean value \"{}\" for -{}: parse error", value, name));
      *flag.bool_target = v;
      continue;
    }
    if (!has_value) {
      // A value flag last on the line, such as "-apiSrvAddr" alone, has nothing to take.
      if (i >= args.size()) return bad("flag needs an argument: -" + name);
      value = args[i++];
    }
    *flag.string_target = value;
  }
  result.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return result;
}

std::string FlagSet::Usage() const {
  std::string out = fmt::format("Usage of {}:\n", program_);
  for (const auto& [name, flag] : flags_) {
    std::string line = "  -" + name;
    if (!flag.is_bool) line += " string";
    // One-letter booleans keep their text on the same line; the rest go below, indented.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    std::string usage;
    for (char c : flag.usage) usage += c == '\n' ? std::string("\n    \t") : std::string(1, c);
    line += usage;
    // A default is shown only when it differs from the zero value: a boolean registered true
    // prints "(default true)", while an empty string prints nothing.
    const bool zero = flag.is_bool ? flag.default_text == "false" : flag.default_text.empty();
    if (!zero) line += flag.is_bool ? fmt::format(" (default {})", flag.default_text)
                                    : fmt::format(" (default \"{}\")", flag.default_text);
    out += line + "\n";
  }
  return out;
}

}  // namespace omnel::app
