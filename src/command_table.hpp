#pragma once
// The native commands by name, and how one call of each is read, run and answered.
#include <cstddef>
#include <exception>
#include <span>
#include <string>
#include <string_view>

#include "core/args.hpp"
#include "core/no_args.hpp"

namespace varnok {

// A finished call: the encoded JSON value, or the error value (a JSON string holding the error line).
struct Outcome {
  bool ok = false;
  std::string json;
};

Outcome error_outcome(std::string_view line);
Outcome value_outcome(const Answer& value);

// Which of the runtime's pools an asynchronous command runs on. Commands that wait are kept apart from
// those that end soon, and waits with a bound of their own (a request's 30 s, a render, a browser wait)
// from runs that last as long as the child does (shell, code, installs), so a burst of one kind never
// takes the workers of another.
enum class Lane : unsigned char { quick, bounded, open_ended };
inline constexpr std::size_t kLaneCount = 3;

// How large one call's arguments may be, as JSON text, before they are read: enough for any path, query or
// edit; the commands that carry file content (a file's text or bytes, sheet rows, a document or deck model,
// a request body) take more. A call past its bound is refused unread.
inline constexpr std::size_t kArgBytes = std::size_t{8} << 20;
inline constexpr std::size_t kContentArgBytes = std::size_t{256} << 20;

struct CommandEntry {
  std::string_view name;
  bool synchronous = false;
  bool takes_args = true;
  Outcome (*run)(const Payload& args, std::string_view name) = nullptr;
  Lane lane = Lane::quick;
  std::size_t max_arg_bytes = kArgBytes;
};

// A command whose arguments carry file content.
constexpr CommandEntry takes_content(CommandEntry e) {
  e.max_arg_bytes = kContentArgBytes;
  return e;
}

namespace table_detail {
template <class F>
struct body_traits;
template <class A>
struct body_traits<Result<Answer> (*)(const A&)> {
  using args = A;
};

template <auto Body>
Outcome run_body(const Payload& payload, std::string_view name) {
  using A = typename body_traits<decltype(Body)>::args;
  try {
    A args{};
    if (auto line = read_command_args(payload, name, args)) return error_outcome(*line);
    Result<Answer> result = Body(args);
    if (!result) return error_outcome(result.error().line);
    return value_outcome(*result);
  } catch (const std::exception& e) {
    return error_outcome(std::string("internal_error: ") + e.what());
  } catch (...) {
    return error_outcome("internal_error: unknown fault");
  }
}
}  // namespace table_detail

template <auto Body>
constexpr CommandEntry task_command(std::string_view name) {
  using A = typename table_detail::body_traits<decltype(Body)>::args;
  return {name, false, !std::is_same_v<A, NoArgs>, &table_detail::run_body<Body>};
}

// Waits on the network, a program or a page, within a limit of its own.
template <auto Body>
constexpr CommandEntry bounded_command(std::string_view name) {
  CommandEntry e = task_command<Body>(name);
  e.lane = Lane::bounded;
  return e;
}

// Waits on a child process for as long as it runs (or up to a limit the caller chooses).
template <auto Body>
constexpr CommandEntry open_ended_command(std::string_view name) {
  CommandEntry e = task_command<Body>(name);
  e.lane = Lane::open_ended;
  return e;
}

template <auto Body>
constexpr CommandEntry sync_command(std::string_view name) {
  return {name, true, false, &table_detail::run_body<Body>};
}

// All commands, in the table's declared order.
std::span<const CommandEntry> all_commands();

// Exact, case-sensitive lookup: by length first, then bytes. Null when no command has that name.
const CommandEntry* find_command(std::string_view name);

}  // namespace varnok
