#pragma once
// The "rows" of sheet_write, read where the call's arguments hold them (the call keeps its arguments while the
// command runs), so that a large block of rows is not copied once more before it is written.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/args.hpp"

namespace varnok::sheets {

// One row: a JSON array checked to hold only strings, a compact string list, or a list of texts.
class RowRef {
 public:
  explicit RowRef(const OrderedJson* json) {
    if (is_string_list(*json)) {
      list_.emplace(*json);
    } else {
      json_ = json;
    }
  }
  explicit RowRef(const std::vector<std::string>* texts) : texts_(texts) {}
  std::size_t size() const { return list_ ? list_->size() : json_ ? json_->size() : texts_->size(); }
  bool empty() const { return size() == 0; }
  std::string_view operator[](std::size_t j) const {
    if (list_) return (*list_)[j];
    return json_ ? (*json_)[j].get_ref<const std::string&>() : (*texts_)[j];
  }

 private:
  std::optional<StringList> list_;
  const OrderedJson* json_ = nullptr;
  const std::vector<std::string>* texts_ = nullptr;
};

class SheetRows {
 public:
  SheetRows() = default;
  SheetRows(Rows rows) : owned_(std::move(rows)) {}  // NOLINT: callers that hold texts pass them as they are
  // A view of a JSON array of rows (arrays of strings or string lists), which must outlive it.
  static SheetRows view(const OrderedJson& rows) {
    SheetRows r;
    r.json_ = &rows;
    return r;
  }
  std::size_t size() const { return json_ ? json_->size() : owned_.size(); }
  bool empty() const { return size() == 0; }
  RowRef operator[](std::size_t i) const { return json_ ? RowRef(&(*json_)[i]) : RowRef(&owned_[i]); }

 private:
  const OrderedJson* json_ = nullptr;
  Rows owned_;
};

}  // namespace varnok::sheets

namespace varnok::args_detail {
// Checks the value as a list of lists of strings (with the messages a copy would give) and keeps a view of it.
template <>
Error read_value<sheets::SheetRows>(const OrderedJson& v, sheets::SheetRows& out);
}  // namespace varnok::args_detail
