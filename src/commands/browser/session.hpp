#pragma once
// The frame every page-touching browser command runs in: one command at a time, the browser started and
// connected on demand, and one reconnect after a lost connection.
#include <functional>
#include <string>

#include "commands/browser/cdp.hpp"
#include "commands/browser/profile.hpp"

namespace varnok::browser {

bool is_connection_error(const std::string& error);

enum class Replay {
  Reads,        // looks only: safe to run again on a fresh connection
  UntilSent,    // acts on the page: run again only when none of its requests left this side
};

inline constexpr const char* kLockPoisoned = "browser lock poisoned";

template <class T>
Result<T> with_browser_session(const std::function<Result<T>(CdpConnection&)>& operation, Replay replay,
                               bool retry = true) {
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
    const std::uint64_t written_before = session.connection->requests_written;
    auto first = operation(*session.connection);
    if (first || !retry || !is_connection_error(first.error().line)) return first;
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
