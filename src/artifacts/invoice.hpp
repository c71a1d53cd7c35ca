#pragma once
// The Hungarian A4 invoice PDF, drawn in an embedded system TrueType font. Items that do not fit on the
// first page continue on further pages; the totals stand on the last one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "artifacts/font.hpp"
#include "core/result.hpp"

namespace varnok::artifacts {

// What the written invoice could not show: characters on it that no installed font has, each drawn as the
// embedded font's missing-glyph box.
struct InvoiceWritten {
  std::vector<char32_t> missing_characters;
};

// Writes the invoice PDF (embedded TrueType font, with installed fallback faces for what it lacks) at path,
// replacing a file that is there.
// Errors: "invoice_mkdir_failed: {}", the font errors, "invoice_save_failed:{path}: {}".
Result<InvoiceWritten> write_invoice_pdf(const std::string& path, const Json& model);
// The verification warning for characters an invoice could not show, naming them.
std::string missing_characters_warning(const std::vector<char32_t>& characters);

struct InvoiceParty {
  std::string name;
  std::vector<std::string> address_lines;
  std::optional<std::string> tax_id;
  std::optional<std::string> email;
};

struct Rgb {
  float r = 0, g = 0, b = 0;
};

// The "issuer" or "customer" value (anything; not an object gives an empty party).
InvoiceParty parse_party(const Json& value);
// A JSON number, or a string that is a decimal number once spaces and no-break spaces are removed.
std::optional<double> read_number(const Json& object, std::string_view key);
// "#RRGGBB" (any number of leading "#", white space trimmed), else the default.
Rgb parse_hex_color(const Json& object, std::string_view key, Rgb fallback);
// Rounded half away from zero, thousands grouped by spaces: "€ 1 235", "$ 7", "3 000 Ft".
std::string format_money(double amount, std::string_view currency);
std::string group_thousands(std::int64_t value);
// 3 as "3", 2.5 as "2.5": the shortest text that reads back to the same double.
std::string format_quantity(double quantity);

// Content-stream drawing in top-left page coordinates (A4, 842 points high); text y is the baseline.
void set_fill_color(std::string& ops, Rgb color);
void fill_rect(std::string& ops, float x, float y, float width, float height, Rgb color);
void draw_text(std::string& ops, FontChain& fonts, float size, float x, float y, std::string_view text, Rgb color);

}  // namespace varnok::artifacts
