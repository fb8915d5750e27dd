// The process's environment as the program found it: read once, at the program's entry, and handed
// to each part that needs a variable, so that no part reads it on its own.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvan::base {

class Environment {
 public:
  using Variables = std::vector<std::pair<std::string, std::string>>;

  Environment() = default;
  explicit Environment(const Variables& variables);
  explicit Environment(std::initializer_list<Variables::value_type> variables);

  // This process's variables, copied now.
  static Environment FromProcess();

  // The value of name, "" when it is unset; of two entries with one name, the first, as getenv.
  std::string Get(std::string_view name) const;

 private:
  void Add(std::string_view name, std::string_view value);

  // Every variable as "NAME=value" followed by a NUL byte, the way the process holds them: one
  // block, so that the copy made at every start is a single allocation.
  std::string entries_;
};

}  // namespace corvan::base
