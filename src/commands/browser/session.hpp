#pragma once
// The frame every page-touching browser command runs in: one command at a time, the browser started and
// connected on demand, and one reconnect after a lost connection.
#include <functional>
#include <string>
#include <type_traits>

#include "commands/browser/cdp.hpp"
#include "commands/browser/profile.hpp"

namespace varnok::browser {

bool is_connection_error(const std::string& error);

enum class Replay {
  Reads,        // looks only: safe to run again on a fresh connection
  UntilSent,    // acts on the page: run again only when none of its requests left this side
};

inline constexpr const char* kLockPoisoned = "browser lock poisoned";

enum class Dialogs {
  Dismiss,  // a page dialog left open is answered (an alert with OK, any other with Cancel) before the operation
  Answer,   // the operation answers an open dialog itself (a key press)
};

template <class T>
Result<T> with_browser_session(const std::function<Result<T>(CdpConnection&)>& operation, Replay replay,
                               bool retry = true, Dialogs dialogs = Dialogs::Dismiss) {
  auto& session = browser_session();
  std::unique_lock lock(session.mutex);
  if (session.poisoned) return fail(kLockPoisoned);
  try {
    if (!session.connection) {
      if (auto up = ensure_browser_running(); !up) return std::unexpected(up.error());
      auto conn = connect_cdp();
      if (!conn) return std::unexpected(conn.error());
      session.connection = std::move(*conn);
    }
    std::string note;
    if (dialogs == Dialogs::Dismiss && session.connection->open_dialog) {
      auto answered = answer_open_dialog(*session.connection, session.connection->open_dialog->type == "alert");
      if (!answered) return std::unexpected(answered.error());
      note = *answered + " ";
    }
    const std::uint64_t written_before = session.connection->requests_written;
    auto first = operation(*session.connection);
    // A dialog the operation met is not a lost connection: the command says what the page shows.
    if (!first && session.connection->open_dialog) return fail(note + dialog_line(*session.connection->open_dialog));
    if (first) {
      if constexpr (std::is_same_v<T, std::string>) *first = note + *first;
      return first;
    }
    if (!retry || !is_connection_error(first.error().line)) return first;
    if (replay == Replay::UntilSent && session.connection->requests_written != written_before) return first;
    session.connection.reset();
    if (auto up = ensure_browser_running(); !up) return std::unexpected(up.error());
    auto conn = connect_cdp();
    if (!conn) return std::unexpected(conn.error());
    session.connection = std::move(*conn);
    return operation(*session.connection);
  } catch (...) {
    session.poisoned = true;
    throw;
  }
}

// Drops the live connection (the browser keeps running); a poisoned lock is passed over.
void drop_browser_connection();

// A command's answer is the text its page operation gave back.
Result<Answer> as_answer(Result<std::string> r);

// Whether a page address would run script instead of loading a page.
bool is_javascript_url(const std::string& url);

}  // namespace varnok::browser
