#pragma once
// Typed lookups in artifact models: a member of another JSON type counts as absent, and so does every
// member of a value that is not an object.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace varnok::artifacts {

inline const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

inline const std::string* str_of(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v != nullptr && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

inline std::string str_or_empty(const Json& object, std::string_view key) {
  const std::string* s = str_of(object, key);
  return s != nullptr ? *s : std::string();
}

inline std::optional<std::string> text_of(const Json& object, std::string_view key) {
  const std::string* s = str_of(object, key);
  if (s == nullptr) return std::nullopt;
  return *s;
}

inline const Json* array_of(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v != nullptr && v->is_array() ? v : nullptr;
}

inline std::optional<bool> bool_of(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

// An integer member that is zero or more; a float, even a whole one, does not count.
inline std::optional<std::uint64_t> non_negative_int(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace varnok::artifacts
