#include "core/json_read.hpp"

#include <vector>

namespace varnok {
namespace {

// Builds the value tree from parser events; objects are appended to, never looked up, so duplicates stay.
// Containers are collected on an explicit stack and assembled when they close, so nothing recurses and no
// finished subtree is ever copied (a vector of const-keyed pairs copies its entries as it grows).
class DuplicateKeepingBuilder : public nlohmann::json_sax<OrderedJson> {
 public:
  explicit DuplicateKeepingBuilder(OrderedJson& root) : root_(root) {}

  bool null() override { return put(OrderedJson(nullptr)); }
  bool boolean(bool v) override { return put(OrderedJson(v)); }
  bool number_integer(number_integer_t v) override { return put(OrderedJson(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(OrderedJson(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(OrderedJson(v)); }
  bool string(string_t& v) override { return put(OrderedJson(std::move(v))); }
  bool binary(binary_t& v) override { return put(OrderedJson::binary(std::move(v))); }
  bool start_object(std::size_t) override { return open(false); }
  bool key(string_t& k) override {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  using Entries = std::vector<std::pair<const std::string, OrderedJson>>;

  struct Open {
    bool is_array = false;
    std::vector<OrderedJson> items;
    std::vector<std::pair<std::string, OrderedJson>> members;
    std::string key;
  };

  bool put(OrderedJson&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Open& top = stack_.back();
    if (top.is_array) {
      top.items.push_back(std::move(v));
    } else {
      top.members.emplace_back(std::move(top.key), std::move(v));
    }
    return true;
  }
  bool open(bool is_array) {
    if (stack_.size() >= kMaxJsonDepth) {
      error_ = "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    stack_.emplace_back();
    stack_.back().is_array = is_array;
    return true;
  }
  bool close() {
    Open top = std::move(stack_.back());
    stack_.pop_back();
    if (top.is_array) {
      OrderedJson a = OrderedJson::array();
      a.get_ref<OrderedJson::array_t&>() = std::move(top.items);
      return put(std::move(a));
    }
    OrderedJson o = OrderedJson::object();
    auto& entries = static_cast<Entries&>(o.get_ref<OrderedJson::object_t&>());
    entries.reserve(top.members.size());
    for (auto& [k, v] : top.members) entries.emplace_back(std::move(k), std::move(v));
    return put(std::move(o));
  }

  OrderedJson& root_;
  std::vector<Open> stack_;
  std::string error_;
};

}  // namespace

Result<OrderedJson> parse_call_json(std::string_view text) {
  OrderedJson root;
  DuplicateKeepingBuilder builder(root);
  if (!OrderedJson::sax_parse(text.begin(), text.end(), &builder)) return fail(builder.error());
  return root;
}

}  // namespace varnok
