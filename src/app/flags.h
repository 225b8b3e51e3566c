#pragma once
// Command-line flags with the conventions users of the program know: one or two dashes, a value
// after "=" or as the next argument, booleans set by their name alone or with "=value", parsing
// stops at the first argument that is not a flag or after "--".
#include <map>
#include <string>
#include <vector>

namespace omnel::app {

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  void Bool(const std::string& name, bool* target, const std::string& usage);
  void String(const std::string& name, std::string* target, const std::string& usage);

  enum class Outcome { Ok, Help, Bad };
  struct Parsed {
    Outcome outcome = Outcome::Ok;
    std::string error;               // for Bad: the first line printed before the usage
    std::vector<std::string> rest;   // arguments after the flags
  };
  // Sets the targets of the flags given; stops at the first error.
  Parsed Parse(const std::vector<std::string>& args);

  // "Usage of <program>:" followed by one entry per flag in name order.
  std::string Usage() const;

 private:
  struct Flag {
    bool is_bool = false;
    bool* bool_target = nullptr;
    std::string* string_target = nullptr;
    std::string usage;
    std::string default_text;
  };
  std::string program_;
  std::map<std::string, Flag> flags_;
};

// Parses the boolean forms the flags accept: 1 t T TRUE true True, 0 f F FALSE false False.
bool ParseBool(const std::string& text, bool* out);

}  // namespace omnel::app
