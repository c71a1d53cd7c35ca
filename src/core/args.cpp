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
      if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
      return fmt::format("floating point `{}`", s);
    }
    case OrderedJson::value_t::string:
      return "string " + encode(v);
    case OrderedJson::value_t::array:
      return "sequence";
    case OrderedJson::value_t::object:
      return "map";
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

Json to_sorted(const OrderedJson& v) {
  switch (v.type()) {
    case OrderedJson::value_t::object: {
      Json o = Json::object();
      for (const auto& [k, item] : v.items()) o[k] = to_sorted(item);  // last duplicate wins
      return o;
    }
    case OrderedJson::value_t::array: {
      Json a = Json::array();
      for (const auto& item : v) a.push_back(to_sorted(item));
      return a;
    }
    default:
      return Json(v);
  }
}

}  // namespace varnok::args_detail
