#include "core/json_read.hpp"

#include <vector>

namespace varnok {
namespace {

// Builds the value tree from parser events; objects are appended to, never looked up, so duplicates stay.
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
  bool start_object(std::size_t) override { return open(OrderedJson::object()); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(OrderedJson::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  using Entries = std::vector<std::pair<const std::string, OrderedJson>>;

  OrderedJson* place(OrderedJson&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    OrderedJson& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    auto& entries = static_cast<Entries&>(parent.get_ref<OrderedJson::object_t&>());
    entries.emplace_back(std::move(key_), std::move(v));
    return &entries.back().second;
  }
  bool put(OrderedJson&& v) {
    place(std::move(v));
    return true;
  }
  bool open(OrderedJson&& v) {
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  OrderedJson& root_;
  std::vector<OrderedJson*> stack_;
  std::string key_;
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
