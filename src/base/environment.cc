#include "base/environment.h"

#include <unistd.h>

#include <cstring>

namespace corvan {

Environment::Environment(const Variables& variables) {
  for (const auto& [name, value] : variables) add(name, value);
}

Environment::Environment(std::initializer_list<Variables::value_type> variables)
    : Environment(Variables(variables)) {}

void Environment::add(std::string_view name, std::string_view value) {
  entries_.append(name).append(1, '=').append(value).append(1, '\0');
}

Environment Environment::FromProcess() {
  std::size_t size = 0;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    size += std::strlen(*entry) + 1;
  }
  Environment env;
  env.entries_.reserve(size);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    env.entries_.append(*entry).append(1, '\0');
  }
  return env;
}

std::string Environment::Get(std::string_view name) const {
  const std::string_view entries = entries_;
  for (std::size_t at = 0; at < entries.size();) {
    const std::size_t end = entries.find('\0', at);
    const std::string_view entry = entries.substr(at, end - at);
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return std::string(entry.substr(name.size() + 1));
    }
    at = end + 1;
  }
  return "";
}

}  // namespace corvan
