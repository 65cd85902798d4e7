#pragma once
// The shape every option of ds18b20-read that takes a value has: a row of a
// table, read by one taker, with one wording for a value that is missing.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// What a taker made of args[i]: not its option, taken (with its value), or
// its option but wrong (the error set).
enum class OptionTaken { No, Yes, Wrong };

// matched: whether args[i] is the option name, given as "--name=value" or as
// "--name value" (i then moves on to the value, which lands in value). The
// result is false only when the option matched and its value is missing.
bool TakeOptionValue(const std::vector<std::string>& args, std::size_t& i, std::string_view name,
                     std::string& value, bool& matched);

// "--every needs SECONDS": an option given without its value, or with an
// empty one; value as --help names it.
std::string NeedsValue(std::string_view name, std::string_view value);

// An option that takes a value, set into a Target (ReaderOptions, MqttOptions).
template <typename Target>
struct ValueOption {
  const char* name;   // "--every"
  const char* value;  // what --help calls the value: "SECONDS"
  // False for a value the option cannot use.
  bool (*set)(const std::string& value, Target& target);
  // The error's start for a value set refuses, before ", not 'VALUE'";
  // nullptr where set refuses only an empty value.
  const char* takes = nullptr;
};

// The error for a value that set refused.
std::string RefusedValue(std::string_view name, std::string_view valueName, const char* takes,
                         const std::string& value);

// args[i] when it is one of table's options, its value set into target.
template <typename Target, std::size_t N>
OptionTaken TakeValueOption(const std::vector<std::string>& args, std::size_t& i,
                            const ValueOption<Target> (&table)[N], Target& target,
                            std::string& error) {
  for (const ValueOption<Target>& option : table) {
    std::string value;
    bool matched = false;
    const bool complete = TakeOptionValue(args, i, option.name, value, matched);
    if (!matched) continue;
    if (complete && option.set(value, target)) return OptionTaken::Yes;
    error = complete ? RefusedValue(option.name, option.value, option.takes, value)
                     : NeedsValue(option.name, option.value);
    return OptionTaken::Wrong;
  }
  return OptionTaken::No;
}
