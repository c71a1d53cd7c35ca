#pragma once
// Values and errors shared by every native command.
#include <expected>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace varnok {

// Values the system builds itself list their keys in byte order; records keep declared order.
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
// What a command answers: record answers need declared key order, so answers are ordered.
using Answer = OrderedJson;

// The one-line error text of a failed command.
struct CommandError {
  std::string line;
};

template <class T>
using Result = std::expected<T, CommandError>;

inline std::unexpected<CommandError> fail(std::string line) {
  return std::unexpected<CommandError>(CommandError{std::move(line)});
}

// Answer of a command whose family is not built yet.
inline std::unexpected<CommandError> not_available(std::string_view name) {
  return fail("command_not_available: " + std::string(name));
}

// Encodes a value as JSON text; bytes that are not UTF-8 become U+FFFD instead of failing.
template <class J>
std::string encode(const J& value) {
  return value.dump(-1, ' ', false, J::error_handler_t::replace);
}

}  // namespace varnok
