/*
 * Draws an invoice from a JSON model as PDF page content and wraps it into a file with qpdf.
 * write_invoice_pdf works in a fixed order: load fonts, read the model and derive the totals,
 * paginate, draw, embed fonts, save. Each page is a string of PDF operators that the draw
 * functions append to. Drawing must be finished before embedding, because the font chains collect
 * the glyphs in use as text is drawn. Layout coordinates are points from the top left corner;
 * fill_rect and draw_text convert them to PDF's upward y axis.
 */
#include "artifacts/invoice.hpp"

// Must stay above the qpdf headers, which read the macro when they are included.
#define POINTERHOLDER_TRANSITION 4  // qpdf handles as std::shared_ptr
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>

#include "artifacts/json_lookup.hpp"
#include "core/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"

namespace varnok::artifacts {
namespace {

// A4 in whole points. The MediaBox in write_invoice_pdf repeats these figures as integers, so
// change both together. The content is 499 wide from x = 48 to 547, which leaves 48 on either
// side.
constexpr float kPageWidth = 595;
constexpr float kPageHeight = 842;

constexpr Rgb kDefaultPrimary{0.118f, 0.227f, 0.541f};
constexpr Rgb kDefaultAccent{0.149f, 0.388f, 0.922f};
constexpr Rgb kHeaderTint{0.86f, 0.90f, 0.98f};
constexpr Rgb kPanel{0.945f, 0.961f, 0.976f};
constexpr Rgb kInk{0.059f, 0.090f, 0.165f};
constexpr Rgb kMuted{0.392f, 0.455f, 0.545f};
constexpr Rgb kRule{0.796f, 0.835f, 0.882f};
constexpr Rgb kWhite{1, 1, 1};

// The first page's table header takes the 26 points above this, from 380, clear of the date boxes
// that end at 350.
constexpr float kFirstRowsTop = 406;
constexpr float kRowHeight = 24;
constexpr float kFooterRuleY = 772;
// Rule to the bottom of the amount-due box.
constexpr float kTotalsHeight = 106;
// Later pages start with the table header at the top margin.
constexpr float kNextTableTop = 48;
constexpr float kTableHeaderHeight = 26;

// Casting a double outside the int64 range is undefined, so the limits are handled first. The
// bound is 2^63, which a double holds exactly while the largest int64 does not, hence >=. Halves
// round away from zero: 2.5 gives 3 and -2.5 gives -3.
std::int64_t round_saturating(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Shortest fixed-point text: PDF numbers have no exponent form.
std::string num(float v) {
  char buf[64];
  // to_chars ignores the locale, so the decimal separator stays a point, as PDF requires.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  std::string out(buf, end);
  return out == "-0" ? "0" : out;
}

// Passed by non-const reference, since measuring and drawing text can both change the chains.
struct Fonts {
  FontChain regular;
  FontChain bold;
};

// Starts the text its own width left of the right edge: 80 points of text ending at 535 start at
// 455. Measuring and drawing must use the same font and size.
void draw_right(std::string& ops, FontChain& font, float size, float right, float y, std::string_view text,
                Rgb color) {
  draw_text(ops, font, size, right - text_width(font, text, size), y, text, color);
}

void draw_party_block(std::string& ops, Fonts& fonts, float x, std::string_view upper_label,
                      const InvoiceParty& party, Rgb accent) {
  draw_text(ops, fonts.bold, 9, x, 180, upper_label, kMuted);
  fill_rect(ops, x, 186, 26, 2, accent);
  draw_text(ops, fonts.bold, 12.5f, x, 204, party.name, kInk);
  // y is the next free baseline, so absent fields leave no gap. With two address lines, at 220 and
  // 233, the tax number goes to 246 and the e-mail to 259.
  float y = 220;
  for (const auto& line : party.address_lines) {
    draw_text(ops, fonts.regular, 9.5f, x, y, line, kMuted);
    y += 13;
  }
  if (party.tax_id) {
    draw_text(ops, fonts.regular, 9.5f, x, y, "Adószám: " + *party.tax_id, kMuted);
    y += 13;
  }
  if (party.email) draw_text(ops, fonts.regular, 9.5f, x, y, *party.email, kMuted);
}

struct LineItem {
  std::string description;
  std::string quantity_text;
  double unit_price = 0;
  double net = 0;
};

// A missing quantity counts as 1 and a missing price as 0. A net amount in the model wins over the
// product: 3 at 1500 gives 4500 unless net says otherwise.
LineItem read_line_item(const Json& item) {
  LineItem out;
  const double quantity = read_number(item, "quantity").value_or(1);
  out.unit_price = read_number(item, "unitPrice").value_or(0);
  out.net = read_number(item, "net").value_or(quantity * out.unit_price);
  out.description = str_or_empty(item, "description");
  if (out.description.empty()) out.description = str_or_empty(item, "name");
  // Trimming removes the blank that is left over when there is no unit.
  out.quantity_text = std::string(trim_unicode(format_quantity(quantity) + " " + str_or_empty(item, "unit")));
  return out;
}

// The column edges 60, 360, 460 and 535 are repeated in draw_row and must be changed in both.
void draw_table_header(std::string& ops, Fonts& fonts, float top, Rgb primary) {
  fill_rect(ops, 48, top, 499, kTableHeaderHeight, primary);
  const float base = top + 17;
  draw_text(ops, fonts.bold, 9.5f, 60, base, "MEGNEVEZÉS", kWhite);
  draw_right(ops, fonts.bold, 9.5f, 360, base, "MENNY.", kWhite);
  draw_right(ops, fonts.bold, 9.5f, 460, base, "EGYSÉGÁR", kWhite);
  draw_right(ops, fonts.bold, 9.5f, 535, base, "NETTÓ", kWhite);
}

// k is the item's index in the whole invoice, so the striping carries on across page breaks.
void draw_row(std::string& ops, Fonts& fonts, float y, std::size_t k, const LineItem& item,
              std::string_view currency) {
  if (k % 2 == 1) fill_rect(ops, 48, y, 499, kRowHeight, kPanel);
  const float base = y + 16;
  // Rows have a fixed height, so just the first wrapped line is drawn. This relies on wrap_text
  // returning at least one line, even for an empty description.
  const auto lines = wrap_text(fonts.regular, item.description, 9.5f, 250);
  draw_text(ops, fonts.regular, 9.5f, 60, base, lines.front(), kInk);
  draw_right(ops, fonts.regular, 9.5f, 360, base, item.quantity_text, kMuted);
  draw_right(ops, fonts.regular, 9.5f, 460, base, format_money(item.unit_price, currency), kMuted);
  draw_right(ops, fonts.bold, 9.5f, 535, base, format_money(item.net, currency), kInk);
}

// Draws at most two lines of the note, at 790 and 802; further lines are left out.
void draw_footer(std::string& ops, Fonts& fonts, const std::string& note) {
  fill_rect(ops, 48, kFooterRuleY, 499, 1, kRule);
  const auto lines = wrap_text(fonts.regular, note, 9, 499);
  draw_text(ops, fonts.regular, 9, 48, 790, lines[0], kMuted);
  if (lines.size() > 1) draw_text(ops, fonts.regular, 9, 48, 802, lines[1], kMuted);
}

struct PageRows {
  float rows_top = kFirstRowsTop;
  std::size_t first = 0;
  std::size_t count = 0;
};

// Rows end above the footer rule; the totals box must fit below the last page's rows, so when it does not,
// that page's last row moves to a new page.
std::vector<PageRows> paginate(std::size_t items) {
  // The cast drops the fraction, so only whole rows count: (772 - 406) / 24 = 15.25 gives 15 on
  // the first page and (772 - 74) / 24 = 29.08 gives 29 on later ones.
  const auto capacity = [](float top) { return static_cast<std::size_t>((kFooterRuleY - top) / kRowHeight); };
  std::vector<PageRows> pages;
  PageRows page;
  page.count = std::min(items, capacity(page.rows_top));
  // Added even when there are no items, because the caller needs a first page for the header and a
  // last one for the totals.
  pages.push_back(page);
  std::size_t placed = page.count;
  const float next_top = kNextTableTop + kTableHeaderHeight;
  while (placed < items) {
    PageRows next{next_top, placed, std::min(items - placed, capacity(next_top))};
    pages.push_back(next);
    placed += next.count;
  }
  PageRows& last = pages.back();
  // Ten items end at 406 + 240 = 646 and the totals at 752, which fits. Eleven end at 670 and
  // would put the totals at 776, past 772, so the last row moves.
  if (last.rows_top + kRowHeight * static_cast<float>(last.count) + kTotalsHeight > kFooterRuleY) {
    // count is at least 1 here, since an empty first page needs only 406 + 106 = 512. One move is
    // enough: a single row and the totals end at 74 + 24 + 106 = 204 on the new page.
    --last.count;
    // The new entry is built before push_back can reallocate; last must not be used after this
    // call.
    pages.push_back(PageRows{next_top, last.first + last.count, 1});
  }
  return pages;
}

}  // namespace

// An addressLines array takes precedence over the address string. Empty tax and e-mail values stay
// unset, so drawing can test the optionals alone.
InvoiceParty parse_party(const Json& value) {
  InvoiceParty party;
  party.name = str_or_empty(value, "name");
  if (const Json* lines = member(value, "addressLines"); lines && lines->is_array()) {
    for (const auto& line : *lines) {
      if (line.is_string()) party.address_lines.push_back(line.get<std::string>());
    }
  } else if (const Json* address = member(value, "address"); address && address->is_string()) {
    const std::string& text = address->get_ref<const std::string&>();
    std::size_t start = 0;
    // Splits at newlines and drops blank pieces: "A\n\nB" gives "A" and "B". After the final
    // piece, start is size + 1, which ends the loop.
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string piece(trim_unicode(std::string_view(text).substr(start, end - start)));
      if (!piece.empty()) party.address_lines.push_back(std::move(piece));
      start = end + 1;
    }
  }
  if (auto tax = str_or_empty(value, "taxId"); !tax.empty()) party.tax_id = std::move(tax);
  if (auto email = str_or_empty(value, "email"); !email.empty()) party.email = std::move(email);
  return party;
}

// Takes JSON numbers and strings with spaces between digits, such as "12 500". Text left over
// after the number refuses the whole value, so "12,5" gives nothing and the caller's default
// applies.
std::optional<double> read_number(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  if (!v->is_string()) return std::nullopt;
  std::string text;
  const std::string& raw = v->get_ref<const std::string&>();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == ' ') continue;
    // A no-break space is two bytes in UTF-8; this increment skips the first and the loop's own
    // the second.
    if (raw.compare(i, 2, "\xC2\xA0") == 0) {
      ++i;
      continue;
    }
    text += raw[i];
  }
  bool negative = false;
  std::size_t pos = 0;
  // The sign is read by hand because from_chars does not accept a leading plus.
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  // from_chars would also take "inf", "nan" and a second sign.
  if (pos >= text.size() || !(std::isdigit(static_cast<unsigned char>(text[pos])) || text[pos] == '.')) {
    return std::nullopt;
  }
  double value = 0;
  const char* first = text.data() + pos;
  const char* last = text.data() + text.size();
  auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec != std::errc() || end != last) return std::nullopt;
  return negative ? -value : value;
}

// Leading '#' characters are optional and exactly six hex digits must follow. "1E3A8A" gives 30,
// 58 and 138, or about 0.118, 0.227 and 0.541. "#FFF" gives the fallback.
Rgb parse_hex_color(const Json& object, std::string_view key, Rgb fallback) {
  const Json* v = member(object, key);
  if (!v || !v->is_string()) return fallback;
  std::string text(trim_unicode(v->get_ref<const std::string&>()));
  const std::size_t hashes = text.find_first_not_of('#');
  text = hashes == std::string::npos ? std::string() : text.substr(hashes);
  if (text.size() != 6) return fallback;
  unsigned parts[3];
  for (int i = 0; i < 3; ++i) {
    const char* first = text.data() + 2 * i;
    // Both digits are checked first because from_chars would read "1G" as 1 without an error, and
    // would leave the part unset if the first character were no digit.
    if (!std::isxdigit(static_cast<unsigned char>(first[0])) || !std::isxdigit(static_cast<unsigned char>(first[1]))) {
      return fallback;
    }
    std::from_chars(first, first + 2, parts[i], 16);
  }
  return Rgb{static_cast<float>(parts[0]) / 255.0f, static_cast<float>(parts[1]) / 255.0f,
             static_cast<float>(parts[2]) / 255.0f};
}

std::string group_thousands(std::int64_t value) {
  // Negating as unsigned also works for the smallest int64, whose magnitude does not fit in int64.
  const std::uint64_t magnitude =
      value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  const std::string digits = std::to_string(magnitude);
  std::string out = value < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A space goes in where the digits left are a multiple of three: 1234567 gets one at i = 1 and
    // i = 4, giving "1 234 567".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  return out;
}

std::string format_money(double amount, std::string_view currency) {
  const std::string grouped = group_thousands(round_saturating(amount));
  if (currency == "EUR") return "€ " + grouped;
  if (currency == "USD") return "$ " + grouped;
  return grouped + " Ft";
}

// In fixed form a double can have 309 digits before the point, and tiny fractions run longer
// still, hence the large buffer. Whole numbers print without a point.
std::string format_quantity(double quantity) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, quantity, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

void set_fill_color(std::string& ops, Rgb color) {
  ops += num(color.r) + " " + num(color.g) + " " + num(color.b) + " rg\n";
}

void fill_rect(std::string& ops, float x, float y, float width, float height, Rgb color) {
  set_fill_color(ops, color);
  // The re operator takes the lower left corner, so the height is subtracted too: the header band
  // at y = 0, 140 high, starts at 842 - 140 = 702.
  ops += num(x) + " " + num(kPageHeight - y - height) + " " + num(width) + " " + num(height) + " re\nf\n";
}

void draw_text(std::string& ops, FontChain& fonts, float size, float x, float y, std::string_view text,
               Rgb color) {
  ops += "BT\n";
  set_fill_color(ops, color);
  // Runs name their face by position in the chain, so encoding comes before faces are looked up.
  const auto runs = encode_text(fonts, text);
  // Each run moves the text position by its glyphs' widths, so the next face's run starts where it ends.
  ops += "/" + fonts.face().resource_name + " " + num(size) + " Tf\n";
  ops += "1 0 0 1 " + num(x) + " " + num(kPageHeight - y) + " Tm\n";
  if (runs.empty()) ops += "<> Tj\n";
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (i > 0 || runs[i].first != 0)
      ops += "/" + fonts.faces()[runs[i].first].resource_name + " " + num(size) + " Tf\n";
    ops += runs[i].second + " Tj\n";
  }
  ops += "ET\n";
}

std::string missing_characters_warning(const std::vector<char32_t>& characters) {
  std::string named;
  for (char32_t c : characters) {
    if (!named.empty()) named += " ";
    append_utf8(named, c);
  }
  return "characters_not_shown: no installed font has " + named + "; the invoice shows empty boxes for them";
}

Result<InvoiceWritten> write_invoice_pdf(const std::string& path, const Json& model) {
  const std::filesystem::path target(path);
  if (target.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return fail("invoice_mkdir_failed: " + io_error_detail(ec));
  }
  auto files = find_system_fonts();
  if (!files) return std::unexpected(files.error());
  auto regular = load_embedded_font(files->first, "VarnokSans", "F1");
  if (!regular) return std::unexpected(regular.error());
  auto bold = load_embedded_font(files->second, "VarnokSansBold", "F2");
  if (!bold) return std::unexpected(bold.error());
  Fonts fonts{FontChain(std::move(*regular), false), FontChain(std::move(*bold), true)};

  // Stands in for absent objects, so the code below needs no null checks. It must outlive the
  // references bound to it.
  const Json empty = Json::object();
  const Json* brand_member = member(model, "brand");
  const Json& brand = brand_member && brand_member->is_object() ? *brand_member : empty;
  const Rgb primary = parse_hex_color(brand, "primaryColor", kDefaultPrimary);
  const Rgb accent = parse_hex_color(brand, "accentColor", kDefaultAccent);
  std::string currency = str_or_empty(model, "currency");
  if (currency.empty()) currency = "HUF";
  const Json* test_member = member(model, "testMode");
  const bool test_mode = test_member && test_member->is_boolean() && test_member->get<bool>();
  const Json* issuer_member = member(model, "issuer");
  const Json* customer_member = member(model, "customer");
  const InvoiceParty issuer = parse_party(issuer_member ? *issuer_member : empty);
  const InvoiceParty customer = parse_party(customer_member ? *customer_member : empty);

  std::vector<LineItem> items;
  if (const Json* list = member(model, "lineItems"); list && list->is_array()) {
    for (const auto& item : *list) items.push_back(read_line_item(item));
  }
  double net_sum = 0;
  for (const auto& item : items) net_sum += item.net;
  const Json* totals_member = member(model, "totals");
  const Json& totals = totals_member ? *totals_member : empty;
  // Each total given in the model wins; a missing one is derived from those before it, so the
  // order matters. Items of 10000 and 5000 at 27 percent give net 15000, VAT 4050 and gross 19050.
  const double net_total = read_number(totals, "net").value_or(net_sum);
  const double vat_rate = read_number(model, "vatRate").value_or(27);
  const double vat = read_number(totals, "vat").value_or(net_total * vat_rate / 100);
  const double gross = read_number(totals, "gross").value_or(net_total + vat);
  std::string note = str_or_empty(model, "notes");
  if (note.empty()) {
    note = test_mode ? "Ez egy automatikusan generált teszt számla, valós könyvelési értéke nincs."
                     : "Köszönjük, hogy minket választott.";
  }

  const auto pages = paginate(items.size());
  std::vector<std::string> contents(pages.size());

  // contents already has its full size; growing it later could leave this reference dangling.
  std::string& ops = contents[0];
  fill_rect(ops, 0, 0, kPageWidth, 140, primary);
  std::string seller = str_or_empty(brand, "name");
  if (seller.empty()) seller = issuer.name.empty() ? "Varnok" : issuer.name;
  draw_text(ops, fonts.bold, 20, 48, 60, seller, kWhite);
  if (issuer.email) {
    draw_text(ops, fonts.regular, 9.5f, 48, 82, *issuer.email, kHeaderTint);
  } else if (!issuer.address_lines.empty()) {
    draw_text(ops, fonts.regular, 9.5f, 48, 82, issuer.address_lines.front(), kHeaderTint);
  }
  draw_right(ops, fonts.bold, 30, 547, 62, "SZÁMLA", kWhite);
  if (auto number = str_or_empty(model, "invoiceNumber"); !number.empty()) {
    draw_right(ops, fonts.regular, 10.5f, 547, 84, "Sorszám: " + number, kHeaderTint);
  }
  if (test_mode) {
    const std::string badge = "TESZT / MINTA";
    // Measured in the face it is drawn in, so the padding is even on both sides.
    const float width = text_width(fonts.bold, badge, 8.5f) + 16;
    // The text ends at 539, 8 points inside the box edge at 547; the 16 added to the width leaves
    // 8 on the left as well.
    fill_rect(ops, 547 - width, 96, width, 18, accent);
    draw_right(ops, fonts.bold, 8.5f, 539, 109, badge, kWhite);
  }

  draw_party_block(ops, fonts, 48, "KIBOCSÁTÓ", issuer, accent);
  draw_party_block(ops, fonts, 320, "VEVŐ", customer, accent);

  static constexpr const char* kBoxLabels[] = {"SZÁMLA KELTE", "TELJESÍTÉS DÁTUMA", "FIZETÉSI HATÁRIDŐ",
                                               "FIZETÉSI MÓD"};
  static constexpr const char* kBoxKeys[] = {"issueDate", "fulfillmentDate", "dueDate", "paymentMethod"};
  // Labels and keys pair up by index. The step of 127.25 is the box width plus a gap of 10, so the
  // fourth box starts at 429.75 and ends at 547, the right margin.
  for (int i = 0; i < 4; ++i) {
    const float x = 48 + 127.25f * static_cast<float>(i);
    fill_rect(ops, x, 300, 117.25f, 50, kPanel);
    draw_text(ops, fonts.regular, 8, x + 12, 319, kBoxLabels[i], kMuted);
    std::string value = str_or_empty(model, kBoxKeys[i]);
    draw_text(ops, fonts.bold, 11, x + 12, 336, value.empty() ? "—" : value, kInk);
  }

  for (std::size_t p = 0; p < pages.size(); ++p) {
    std::string& page_ops = contents[p];
    const PageRows& page = pages[p];
    draw_table_header(page_ops, fonts, page.rows_top - kTableHeaderHeight, primary);
    for (std::size_t i = 0; i < page.count; ++i) {
      const std::size_t k = page.first + i;
      draw_row(page_ops, fonts, page.rows_top + kRowHeight * static_cast<float>(i), k, items[k], currency);
    }
  }

  std::string& last_ops = contents.back();
  const float y = pages.back().rows_top + kRowHeight * static_cast<float>(pages.back().count);
  fill_rect(last_ops, 48, y, 499, 1, kRule);
  draw_text(last_ops, fonts.regular, 10, 344, y + 30, "Nettó összesen", kMuted);
  draw_right(last_ops, fonts.regular, 10.5f, 533, y + 30, format_money(net_total, currency), kInk);
  draw_text(last_ops, fonts.regular, 10, 344, y + 52, "ÁFA (" + std::to_string(round_saturating(vat_rate)) + "%)",
            kMuted);
  draw_right(last_ops, fonts.regular, 10.5f, 533, y + 52, format_money(vat, currency), kInk);
  // This box ends at y + 66 + 40 = y + 106, the kTotalsHeight that paginate reserves, so the two
  // must change together.
  fill_rect(last_ops, 330, y + 66, 217, 40, accent);
  draw_text(last_ops, fonts.bold, 11, 344, y + 91, "FIZETENDŐ", kWhite);
  draw_right(last_ops, fonts.bold, 15, 533, y + 91, format_money(gross, currency), kWhite);

  // This is the last text drawn; glyphs used after the fonts are embedded below would be missing
  // from them.
  for (auto& page_ops : contents) draw_footer(page_ops, fonts, note);

  std::string bytes;
  try {
    using H = QPDFObjectHandle;
    QPDF pdf;
    pdf.emptyPDF();
    H font_dict = H::newDictionary();
    for (FontChain* chain : {&fonts.regular, &fonts.bold}) {
      // The first face of each chain is added even if unused, because draw_text selects it at the
      // start of each text, whatever face the glyphs come from.
      for (std::size_t k = 0; k < chain->faces().size(); ++k) {
        const EmbeddedFont& face = chain->faces()[k];
        // A fallback found while measuring text that was then not drawn is not embedded.
        if (k > 0 && face.used_glyphs.empty()) continue;
        font_dict.replaceKey("/" + face.resource_name, pdf.getObject(add_font_objects(face, pdf), 0));
      }
    }
    H resources = H::newDictionary();
    resources.replaceKey("/Font", font_dict);
    // Made indirect so that the pages share one resources object instead of each holding a copy.
    resources = pdf.makeIndirectObject(resources);

    H tree = pdf.getRoot().getKey("/Pages");
    H kids = H::newArray();
    for (const auto& page_ops : contents) {
      H content = pdf.newStream();
      set_stream_data(content, page_ops);
      H page = H::newDictionary();
      page.replaceKey("/Type", H::newName("/Page"));
      page.replaceKey("/Contents", content);
      page.replaceKey("/Resources", resources);
      page.replaceKey("/MediaBox", H::newArray({H::newInteger(0), H::newInteger(0), H::newInteger(595),
                                                H::newInteger(842)}));
      page.replaceKey("/Parent", tree);
      kids.appendItem(pdf.makeIndirectObject(page));
    }
    // The page tree is filled by hand, so /Count must equal the number of entries in /Kids.
    tree.replaceKey("/Kids", kids);
    tree.replaceKey("/Count", H::newInteger(static_cast<long long>(contents.size())));

    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setStreamDataMode(qpdf_s_preserve);
    writer.setMinimumPDFVersion("1.7");
    writer.write();
    // The buffer is ready only after write(). The bytes are copied out because the writer ends
    // with this block.
    auto buffer = writer.getBufferSharedPointer();
    bytes.assign(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  // The target file is first touched here, with the whole document in memory, so an earlier
  // failure leaves an existing invoice as it was.
  if (auto ec = write_file_atomic(target, bytes)) return fail("invoice_save_failed:" + path + ": " + io_error_detail(ec));
  InvoiceWritten written;
  // Merges what both weights lacked, in order of first appearance, and lists a character missing
  // from both once.
  for (const FontChain* chain : {&fonts.regular, &fonts.bold})
    for (char32_t c : chain->drawn_missing())
      if (std::find(written.missing_characters.begin(), written.missing_characters.end(), c) ==
          written.missing_characters.end())
        written.missing_characters.push_back(c);
  return written;
}

}  // namespace varnok::artifacts
