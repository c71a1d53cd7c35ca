/*
 * Holds the parts of argument reading that need no templates: error wording, range-checked integer
 * reads, a key search, and the copy of an ordered JSON tree into a sorted one. describe() names
 * the value that was found, and invalid_type() and invalid_value() set it against what was
 * expected. The integer readers return those texts on failure and an empty Error on success. The
 * functions share no state.
 */
#include "core/args.hpp"

#include <fmt/format.h>

namespace varnok::args_detail {

std::string describe(const OrderedJson& v) {
  switch (v.type()) {
    case OrderedJson::value_t::null:
      return "null";
    case OrderedJson::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case OrderedJson::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case OrderedJson::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case OrderedJson::value_t::number_float: {
      std::string s = fmt::format("{}", v.get<double>());
      // A whole number may print without a point, so 3 becomes 3.0 and still reads as a float. The
      // n in the set keeps nan and inf from getting the suffix.
      if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
      return fmt::format("floating point `{}`", s);
    }
    case OrderedJson::value_t::string:
      return "string " + encode(v);
    case OrderedJson::value_t::array:
      return "sequence";
    case OrderedJson::value_t::object:
      return "map";
    case OrderedJson::value_t::binary:
      // A string list is kept inside a binary value, so it has to be told apart here to be
      // reported as the sequence it stands for.
      return is_string_list(v) ? "sequence" : "byte array";
    default:
      return "byte array";
  }
}

std::string invalid_type(const OrderedJson& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

std::string invalid_value(const OrderedJson& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(v), expected);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", n, expected);
}

// The unsigned test comes first because is_number_integer() also holds for unsigned values, and
// those above the int64 range would not survive the signed read. Negative numbers are refused
// before the cast, which would turn -1 into a huge value. On failure out is not touched.
Error read_unsigned(const OrderedJson& v, std::uint64_t max, std::string_view name, std::uint64_t& out) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > max) return invalid_value(v, name);
    out = n;
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return invalid_value(v, name);
    out = static_cast<std::uint64_t>(n);
    return std::nullopt;
  }
  return invalid_type(v, name);
}

// max must not be negative, as it is cast to unsigned for the first comparison.
Error read_signed(const OrderedJson& v, std::int64_t min, std::int64_t max, std::string_view name,
                  std::int64_t& out) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(max)) return invalid_value(v, name);
    out = static_cast<std::int64_t>(n);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n < min || n > max) return invalid_value(v, name);
    out = n;
    return std::nullopt;
  }
  return invalid_type(v, name);
}

// Iterative, so that no input shape can exhaust the worker's stack.
Json to_sorted(const OrderedJson& v) {
  // One container being copied: next is the child to take, dst the place being filled. dst stays
  // valid because a parent gains no further child until the frames above it are popped.
  struct Frame {
    const OrderedJson* src;
    std::size_t next;
    Json* dst;
  };
  std::vector<Frame> stack;
  auto begin = [&stack](const OrderedJson& s, Json& d) {
    if (is_string_list(s)) {
      const StringList items(s);
      d = Json::array();
      auto& a = d.get_ref<Json::array_t&>();
      a.reserve(items.size());
      for (std::size_t i = 0; i < items.size(); ++i) a.emplace_back(std::string(items[i]));
    } else if (s.is_object()) {
      d = Json::object();
      stack.push_back({&s, 0, &d});
    } else if (s.is_array()) {
      d = Json::array();
      d.get_ref<Json::array_t&>().reserve(s.size());
      stack.push_back({&s, 0, &d});
    } else {
      d = Json(s);
    }
  };
  Json out;
  begin(v, out);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.src->size()) {
      stack.pop_back();
      continue;
    }
    // Everything needed is taken out of the frame first: begin() may push onto the stack, and a
    // reallocation would leave f dangling.
    const std::size_t i = f.next++;
    const OrderedJson* src = f.src;
    Json* dst = f.dst;
    if (src->is_array()) {
      dst->push_back(nullptr);
      begin((*src)[i], dst->back());
    } else {
      // Members are reached by position, since a lookup by key would find the same entry again for
      // a repeated key.
      const auto& entry =
          *(src->get_ref<const OrderedJson::object_t&>().begin() + static_cast<std::ptrdiff_t>(i));
      begin(entry.second, (*dst)[entry.first]);  // the last of a repeated key wins
    }
  }
  return out;
}

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

// With n = 1, a record named R and a count of 3 this gives: invalid length 1, expected struct R
// with 3 elements.
std::string short_struct(std::size_t n, std::string_view record_name, std::size_t count) {
  return invalid_length(
      n, "struct " + std::string(record_name) + " with " + std::to_string(count) + " elements");
}

std::string command_arg_line(std::string_view key, std::string_view command, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(detail);
}

std::string bytes_payload_line(std::string_view key, std::string_view command) {
  return command_arg_line(key, command,
                          "command " + std::string(command) + " expected a value for key " +
                              std::string(key) + " but the IPC call used a bytes payload");
}

std::string missing_key_line(std::string_view key, std::string_view command) {
  return command_arg_line(key, command,
                          "command " + std::string(command) + " missing required key " + std::string(key));
}

// The scan runs to the end instead of stopping at the first match. The pointer leads into object
// and holds only while that lives unchanged.
const OrderedJson* last_value_of(const OrderedJson& object, std::string_view key) {
  const OrderedJson* value = nullptr;
  for (const auto& [k, v] : object.items())
    if (k == key) value = &v;
  return value;
}

}  // namespace varnok::args_detail
