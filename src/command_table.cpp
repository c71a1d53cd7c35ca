/*
 * Holds the fixed list of native commands and finds one by name. kTable pairs each name with a
 * run_body instance, a lane and an argument limit; kByLength is a copy sorted by name length, and
 * kLengthStart gives the index where each length begins. find_command uses these two to compare
 * just the names of the right length, while all_commands exposes the declared order. An entry's
 * run function turns what its body returns into an Outcome through error_outcome or value_outcome.
 */
#include "command_table.hpp"

#include <algorithm>
#include <array>

#include "artifacts/commands.hpp"
#include "commands/agent.hpp"
#include "commands/browser.hpp"
#include "commands/cli_run.hpp"
#include "commands/code_exec.hpp"
#include "commands/desktop.hpp"
#include "commands/documents.hpp"
#include "commands/fs_ops.hpp"
#include "commands/net.hpp"
#include "commands/process.hpp"
#include "commands/sheets.hpp"

namespace varnok {

// Every native command: its name, its body, and whether it runs on the calling thread, ends soon, waits
// within a limit of its own, or runs as long as a child process does.
constexpr CommandEntry kTable[] = {
      task_command<&os::clipboard_get>("clipboard_get"),
      task_command<&os::clipboard_set>("clipboard_set"),
      task_command<&os::dir_list>("dir_list"),
      task_command<&os::file_read>("file_read"),
      takes_content(task_command<&os::file_write>("file_write")),
      task_command<&os::send_notification>("send_notification"),
      open_ended_command<&os::shell_run>("shell_run"),
      task_command<&os::process_kill>("process_kill"),
      open_ended_command<&os::process_start>("process_start"),
      task_command<&os::process_status>("process_status"),
      takes_content(bounded_command<&os::http_request>("http_request")),
      takes_content(bounded_command<&os::http_fetch>("http_fetch")),
      open_ended_command<&os::cli_run>("cli_run"),
      task_command<&fs::document_extract_rich>("document_extract_rich"),
      task_command<&fs::document_extract_text>("document_extract_text"),
      takes_content(task_command<&fs::docx_write>("docx_write")),
      task_command<&fs::file_read_base64>("file_read_base64"),
      task_command<&fs::file_read_bytes>("file_read_bytes"),
      takes_content(task_command<&fs::file_write_bytes>("file_write_bytes")),
      task_command<&fs::fs_copy>("fs_copy"),
      task_command<&fs::fs_delete>("fs_delete"),
      task_command<&fs::fs_exists>("fs_exists"),
      task_command<&fs::fs_metadata>("fs_metadata"),
      task_command<&fs::fs_mkdir>("fs_mkdir"),
      task_command<&fs::fs_move>("fs_move"),
      task_command<&fs::fs_resolve_paths>("fs_resolve_paths"),
      task_command<&fs::fs_search>("fs_search"),
      task_command<&fs::fs_tree>("fs_tree"),
      bounded_command<&artifacts::artifact_convert>("artifact_convert"),
      task_command<&artifacts::artifact_copy_to>("artifact_copy_to"),
      task_command<&artifacts::artifact_design_lint>("artifact_design_lint"),
      task_command<&artifacts::artifact_get_file_bytes>("artifact_get_file_bytes"),
      task_command<&artifacts::artifact_get_manifest>("artifact_get_manifest"),
      task_command<&artifacts::artifact_get_preview_bytes>("artifact_get_preview_bytes"),
      task_command<&artifacts::artifact_get_source_model>("artifact_get_source_model"),
      task_command<&artifacts::artifact_get_text>("artifact_get_text"),
      task_command<&artifacts::artifact_list>("artifact_list"),
      task_command<&artifacts::artifact_open>("artifact_open"),
      task_command<&artifacts::artifact_pdf_extract_text>("artifact_pdf_extract_text"),
      task_command<&artifacts::artifact_pdf_merge>("artifact_pdf_merge"),
      task_command<&artifacts::artifact_pdf_metadata>("artifact_pdf_metadata"),
      task_command<&artifacts::artifact_pdf_page_count>("artifact_pdf_page_count"),
      task_command<&artifacts::artifact_pdf_split>("artifact_pdf_split"),
      task_command<&artifacts::artifact_pdf_watermark>("artifact_pdf_watermark"),
      task_command<&artifacts::artifact_preview>("artifact_preview"),
      takes_content(bounded_command<&artifacts::artifact_render_docx>("artifact_render_docx")),
      takes_content(bounded_command<&artifacts::artifact_render_pdf>("artifact_render_pdf")),
      takes_content(bounded_command<&artifacts::artifact_render_pptx>("artifact_render_pptx")),
      task_command<&artifacts::artifact_save_copy>("artifact_save_copy"),
      task_command<&artifacts::artifact_show_in_folder>("artifact_show_in_folder"),
      task_command<&artifacts::artifact_verify>("artifact_verify"),
      open_ended_command<&code::code_execute>("code_execute"),
      open_ended_command<&code::python_ensure_runtime>("python_ensure_runtime"),
      open_ended_command<&code::python_install_package>("python_install_package"),
      task_command<&code::python_runtime_status>("python_runtime_status"),
      task_command<&sheets::sheet_add_chart>("sheet_add_chart"),
      task_command<&sheets::sheet_add_table>("sheet_add_table"),
      task_command<&sheets::sheet_autofit_columns>("sheet_autofit_columns"),
      task_command<&sheets::sheet_format_range>("sheet_format_range"),
      task_command<&sheets::sheet_profile>("sheet_profile"),
      task_command<&sheets::sheet_query>("sheet_query"),
      task_command<&sheets::sheet_read>("sheet_read"),
      task_command<&sheets::sheet_set_autofilter>("sheet_set_autofilter"),
      takes_content(task_command<&sheets::sheet_write>("sheet_write")),
      task_command<&browser::browser_autofill_login>("browser_autofill_login"),
      task_command<&browser::browser_click>("browser_click"),
      task_command<&browser::browser_close>("browser_close"),
      bounded_command<&browser::browser_download>("browser_download"),
      task_command<&browser::browser_extract_table>("browser_extract_table"),
      task_command<&browser::browser_key>("browser_key"),
      task_command<&browser::browser_list_tabs>("browser_list_tabs"),
      bounded_command<&browser::browser_open>("browser_open"),
      task_command<&browser::browser_probe>("browser_probe"),
      task_command<&browser::browser_read>("browser_read"),
      task_command<&browser::browser_screenshot>("browser_screenshot"),
      task_command<&browser::browser_shortcut>("browser_shortcut"),
      task_command<&browser::browser_switch_tab>("browser_switch_tab"),
      task_command<&browser::browser_type>("browser_type"),
      task_command<&browser::browser_upload>("browser_upload"),
      bounded_command<&browser::browser_wait>("browser_wait"),
      bounded_command<&desktop::app_open>("app_open"),
      sync_command<&desktop::desktop_capture_screen>("desktop_capture_screen"),
      bounded_command<&desktop::desktop_list_apps>("desktop_list_apps"),
      bounded_command<&desktop::desktop_open_app>("desktop_open_app"),
      task_command<&desktop::focus_window>("focus_window"),
      task_command<&desktop::get_window_list>("get_window_list"),
      task_command<&desktop::key_combo>("key_combo"),
      task_command<&desktop::key_press>("key_press"),
      task_command<&desktop::type_text>("type_text"),
};

constexpr std::size_t kCount = std::size(kTable);
// Length of the longest name, artifact_get_preview_bytes. find_command turns away anything longer,
// so a longer name needs this raised; the assertion below catches a mismatch.
constexpr std::size_t kMaxName = 26;

// The table sorted by name length, and where each length starts; both fixed at compile time.
constexpr auto kByLength = [] {
  std::array<CommandEntry, kCount> sorted{};
  std::copy(std::begin(kTable), std::end(kTable), sorted.begin());
  // Length decides first, which puts names of one length side by side; byte order settles the
  // rest. The first four entries are cli_run, fs_copy, fs_move and fs_tree, all 7 long.
  std::sort(sorted.begin(), sorted.end(), [](const CommandEntry& a, const CommandEntry& b) {
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
  });
  return sorted;
}();

constexpr auto kLengthStart = [] {
  // Indexes run from 0 to 27, one past the longest name, so that start[len + 1] exists for len 26
  // as the end of the last range.
  std::array<std::size_t, kMaxName + 2> start{};
  for (std::size_t len = 0; len <= kMaxName + 1; ++len) {
    // Stays at kCount when no name is this long or longer: start[27] is 89, the end of the table.
    start[len] = kCount;
    // Finds the first name of at least this length, not of exactly this length. A length without
    // names thus shares its start with the next one and gets an empty range: start[5] and start[6]
    // are both 0.
    for (std::size_t i = 0; i < kCount; ++i)
      if (kByLength[i].name.size() >= len) {
        start[len] = i;
        break;
      }
  }
  return start;
}();

// Adding or removing a command must change this number too, so a row lost or doubled in an edit
// stops the build.
static_assert(kCount == 89);
// The table is sorted, so its ends give the shortest and longest names; a new name outside 7 to 26
// bytes stops the build.
static_assert(kByLength.front().name.size() == 7 && kByLength.back().name.size() == kMaxName);

// Points into kTable, whereas find_command returns addresses in kByLength, so an entry from one
// cannot be matched with the other by address.
std::span<const CommandEntry> all_commands() { return kTable; }

const CommandEntry* find_command(std::string_view name) {
  const std::size_t len = name.size();
  // Checked before the index is used: a length of 27 would read start[28], past the end of the
  // array.
  if (len == 0 || len > kMaxName) return nullptr;
  // For fs_copy the range is start[7] = 0 up to start[8] = 4, so two comparisons find it at index
  // 1.
  for (std::size_t i = kLengthStart[len]; i < kLengthStart[len + 1]; ++i)
    if (kByLength[i].name == name) return &kByLength[i];
  return nullptr;
}

// The line is wrapped as a JSON string before encoding, so quotes and line breaks in it come out
// escaped.
Outcome error_outcome(std::string_view line) { return {false, encode(Json(std::string(line)))}; }

// The ok flag is what tells an answer from an error, since a command may itself answer with a JSON
// string, as file_read does.
Outcome value_outcome(const Answer& value) { return {true, encode(value)}; }

}  // namespace varnok
