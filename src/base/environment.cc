#include "base/environment.h"

#include <unistd.h>

#include <cstring>

namespace corvan::base {

Environment::Environment(const Variables& variables) {
  for (const auto& [name, value] : variables) Add(name, value);
}

Environment::Environment(std::initializer_list<Variables::value_type> variables)
    : Environment(Variables(variables)) {}

void Environment::Add(std::string_view name, std::string_view value) {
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
  // Every entry ends with a NUL byte; only one whose name is as long as the one sought, with its
  // "=" in the same place, is compared in full. Each run reads some fifteen variables, each a walk
  // through the whole block.
  const char* entry = entries_.data();
  const char* const end = entry + entries_.size();
  while (entry < end) {
    const std::size_t length = std::strlen(entry);
    if (length > name.size() && entry[name.size()] == '=' &&
        std::memcmp(entry, name.data(), name.size()) == 0) {
      return std::string(entry + name.size() + 1, length - name.size() - 1);
    }
    entry += length + 1;
  }
  return "";
}

}  // namespace corvan::base
