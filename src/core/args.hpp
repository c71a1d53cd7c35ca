/*
 * Turns JSON into C++ values by following the field tables that records and commands declare.
 * read_command_args() looks up each parameter's key in the payload and hands the value to
 * read_value(), which picks its branch at compile time from the target type. Lists, maps and
 * optionals call read_value() again for their contents, and records go through read_record(),
 * which calls it for each field. Inside args_detail an Error without a value means success; a text
 * is passed up unchanged until read_command_args() adds the key and command name.
 */
#pragma once
// Reading command arguments and record arguments from JSON, with the error texts of a serde-style reader.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/result.hpp"
#include "core/string_list.hpp"

namespace varnok {

// The machine-word unsigned type; its own type so that errors can name it "usize" rather than "u64".
struct Usize {
  std::size_t value = 0;
  // The implicit conversion lets a parsed value serve directly as an index or size.
  constexpr operator std::size_t() const { return value; }
};

using TextMap = std::map<std::string, std::string>;
using Rows = std::vector<std::vector<std::string>>;
using Tables = std::vector<Rows>;
using Bytes = std::vector<std::uint8_t>;

// One field of a record or one parameter of a command: its JSON key and where it goes.
template <class R, class T>
struct Field {
  // Only a view, so the text must outlive the table; a string literal does.
  std::string_view key;
  T R::*member;
  bool has_default = false;  // absent means "use the declared default", not "missing"
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member) {
  return {key, member, false};
}
// The mark is read by required(), and so matters when a record arrives as an object. The array
// form goes by min_array_len, and read_command_args() does not consult it.
template <class R, class T>
constexpr Field<R, T> defaulted(std::string_view key, T R::*member) {
  return {key, member, true};
}

namespace args_detail {

using Error = std::optional<std::string>;

std::string describe(const OrderedJson& v);  // serde's "unexpected" wording
std::string invalid_type(const OrderedJson& v, std::string_view expected);
std::string invalid_value(const OrderedJson& v, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
Error read_unsigned(const OrderedJson& v, std::uint64_t max, std::string_view name, std::uint64_t& out);
Error read_signed(const OrderedJson& v, std::int64_t min, std::int64_t max, std::string_view name,
                  std::int64_t& out);
Json to_sorted(const OrderedJson& v);
// The texts below are built out of line: every field of every command would otherwise expand its own copy.
std::string duplicate_field(std::string_view key);
std::string missing_field(std::string_view key);
std::string short_struct(std::size_t n, std::string_view record_name, std::size_t count);
std::string command_arg_line(std::string_view key, std::string_view command, std::string_view detail);
std::string bytes_payload_line(std::string_view key, std::string_view command);
std::string missing_key_line(std::string_view key, std::string_view command);
// The value of `key` in an object (the last one when the key is sent twice), or null.
const OrderedJson* last_value_of(const OrderedJson& object, std::string_view key);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Separates records from the vector case at the end of read_value(). read_record() also needs
// R::min_array_len, which this concept does not check.
template <class T>
concept RecordType = requires {
  T::record_name;
  T::fields();
};

template <class T>
Error read_value(const OrderedJson& v, T& out);

template <class R>
Error read_record(const OrderedJson& v, R& out);

// out is assigned only after the whole value has been read, so an error leaves it as it was. A
// type matched by no earlier branch is taken for a vector.
template <class T>
Error read_value(const OrderedJson& v, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get_ref<const std::string&>();
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    out = v.get<bool>();
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, double>) {
    // Integers are accepted too, so 3 is read as 3.0.
    if (!v.is_number()) return invalid_type(v, "f64");
    out = v.get<double>();
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, Usize>) {
    std::uint64_t n = 0;
    if (auto e = read_unsigned(v, std::numeric_limits<std::size_t>::max(), "usize", n)) return e;
    out.value = static_cast<std::size_t>(n);
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::uint32_t> ||
                       std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::uint8_t>) {
    constexpr std::string_view name = sizeof(T) == 8 ? "u64" : sizeof(T) == 4 ? "u32" : sizeof(T) == 2 ? "u16" : "u8";
    std::uint64_t n = 0;
    // The limit comes from T and the name from its size: 300 for an 8-bit field gives: invalid
    // value: integer `300`, expected u8.
    if (auto e = read_unsigned(v, std::numeric_limits<T>::max(), name, n)) return e;
    out = static_cast<T>(n);
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    std::int64_t n = 0;
    if (auto e = read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), "i32", n)) return e;
    out = static_cast<T>(n);
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, Json>) {
    out = to_sorted(v);
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, TextMap>) {
    if (!v.is_object()) return invalid_type(v, "a map");
    TextMap m;
    for (const auto& [k, item] : v.items()) {
      std::string s;
      if (auto e = read_value(item, s)) return e;
      m[k] = std::move(s);  // a repeated key keeps its last value
    }
    out = std::move(m);
    return std::nullopt;
  } else if constexpr (is_optional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return std::nullopt;
    }
    typename T::value_type inner{};
    if (auto e = read_value(v, inner)) return e;
    out = std::move(inner);
    return std::nullopt;
  } else if constexpr (RecordType<T>) {
    return read_record(v, out);
  } else {
    // std::vector<X>
    if (is_string_list(v)) {
      const StringList items(v);
      T list;
      list.reserve(items.size());
      for (std::size_t i = 0; i < items.size(); ++i) {
        typename T::value_type x{};
        // Strings are copied straight from the list. Other element types go through read_value()
        // one item at a time, so that each type decides for itself whether it takes a string.
        if constexpr (std::is_same_v<typename T::value_type, std::string>) {
          x = std::string(items[i]);
        } else if (auto e = read_value(string_list_item(items, i), x)) {
          return e;
        }
        list.push_back(std::move(x));
      }
      out = std::move(list);
      return std::nullopt;
    }
    if (!v.is_array()) return invalid_type(v, "a sequence");
    T list;
    list.reserve(v.size());
    for (const auto& item : v) {
      typename T::value_type x{};
      if (auto e = read_value(item, x)) return e;
      list.push_back(std::move(x));
    }
    out = std::move(list);
    return std::nullopt;
  }
}

template <class R, class T>
constexpr bool required(const Field<R, T>& f) {
  return !is_optional<T>::value && !f.has_default;
}

template <class R>
Error read_record(const OrderedJson& v, R& out) {
  constexpr auto fields = R::fields();
  constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;
  R rec{};
  if (v.is_object()) {
    // Entries in byte order of their keys; a key given twice stays next to itself.
    std::vector<const std::pair<const std::string, OrderedJson>*> entries;
    for (const auto& e : v.get_ref<const OrderedJson::object_t&>()) entries.push_back(&e);
    // Pointers are sorted, not the entries, so no value is copied. The order also decides which
    // error is reported: if both b and a hold bad values, a is named, even when b was sent first.
    std::stable_sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
    // The extra element keeps the array from having length zero for a record without fields.
    bool seen[count + 1] = {};
    for (const auto* entry : entries) {
      Error err;
      bool matched = false;
      std::size_t index = 0;
      std::apply(
          [&](const auto&... f) {
            (
                [&] {
                  // The fold visits each field for each entry; matched stops further comparisons
                  // while index keeps counting, so that it lines up with seen. A key that matches
                  // no field is ignored.
                  if (!matched && f.key == entry->first) {
                    matched = true;
                    // A repeated field is an error here and its second value is not read, unlike a
                    // repeated command parameter, where the last value counts.
                    if (seen[index]) {
                      err = duplicate_field(f.key);
                    } else {
                      seen[index] = true;
                      err = read_value(entry->second, rec.*(f.member));
                    }
                  }
                  ++index;
                }(),
                ...);
          },
          fields);
      if (err) return err;
    }
    Error missing;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                // Keeps the first missing field in declared order, whatever order the entries came
                // in.
                if (!missing && !seen[index] && required(f)) missing = missing_field(f.key);
                ++index;
              }(),
              ...);
        },
        fields);
    if (missing) return missing;
  } else if (v.is_array() || is_string_list(v)) {
    const bool listed = is_string_list(v);
    const std::size_t n = listed ? StringList(v).size() : v.size();
    Error err;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                // This leaves only the lambda for the current field; the fold still calls the
                // rest, and each returns here.
                if (err) return;
                if (index < n) {
                  err = listed ? read_value(string_list_item(StringList(v), index), rec.*(f.member))
                               : read_value(v[index], rec.*(f.member));
                } else if (index < R::min_array_len) {
                  // Elements fill the fields by position. With three fields and min_array_len 2,
                  // one element fails at the second field, while two elements are enough and the
                  // third field keeps its value from R{}.
                  err = short_struct(n, R::record_name, count);
                }
                ++index;
              }(),
              ...);
        },
        fields);
    if (err) return err;
    // Checked after the fields, so a bad value among the first elements is reported before the
    // surplus.
    if (n > count) return invalid_length(n, "fewer elements in array");
  } else {
    return invalid_type(v, "struct " + std::string(R::record_name));
  }
  out = std::move(rec);
  return std::nullopt;
}

}  // namespace args_detail

// What the caller sent: a JSON value, or raw bytes (which no native command accepts).
struct Payload {
  OrderedJson json = OrderedJson::object();
  bool is_bytes = false;
};

// Reads a command's parameters by their keys, in declared order; the first failure is the call's error line.
template <class A>
std::optional<std::string> read_command_args(const Payload& payload, std::string_view command, A& out) {
  constexpr auto params = A::params();
  std::optional<std::string> line;
  std::apply(
      [&](const auto&... p) {
        (
            [&] {
              // The first failure makes the remaining parameters skip. Values go directly into
              // out, so parameters read before the failure have already been stored.
              if (line) return;
              using T = std::remove_cvref_t<decltype(out.*(p.member))>;
              // The error names the first declared parameter. A command without parameters never
              // gets here and returns no error.
              if (payload.is_bytes) {
                line = args_detail::bytes_payload_line(p.key, command);
                return;
              }
              // A key sent twice counts once, with its last value.
              const OrderedJson* value =
                  payload.json.is_object() ? args_detail::last_value_of(payload.json, p.key) : nullptr;
              // JSON that is not an object counts as having no keys. An optional parameter that is
              // absent or null is skipped, so it keeps the value it already has in out; for other
              // types a null goes on to read_value() and usually fails there as a wrong type.
              if (value == nullptr || (args_detail::is_optional<T>::value && value->is_null())) {
                if constexpr (args_detail::is_optional<T>::value) return;
                line = args_detail::missing_key_line(p.key, command);
                return;
              }
              if (auto e = args_detail::read_value(*value, out.*(p.member)))
                line = args_detail::command_arg_line(p.key, command, *e);
            }(),
            ...);
      },
      params);
  return line;
}

}  // namespace varnok
