// The argument decoder of every command. The input is "NAME\nJSON": the arguments are decoded for that
// command, or for every command when the name is not one of them. Command bodies never run.
#include <optional>
#include <string>
#include <string_view>

#include "artifacts/commands.hpp"
#include "command_table.hpp"  // the bodies' argument types; the table itself is not linked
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
#include "core/json_read.hpp"
#include "fuzz_util.hpp"

namespace varnok {
namespace {

using Decode = std::optional<std::string> (*)(const Payload&, std::string_view);
struct Decoder {
  std::string_view name;
  Decode decode;
};

template <auto Body>
std::optional<std::string> decode_args(const Payload& payload, std::string_view name) {
  typename table_detail::body_traits<decltype(Body)>::args args{};
  return read_command_args(payload, name, args);
}

template <auto Body>
constexpr Decoder decoder(std::string_view name) {
  return {name, &decode_args<Body>};
}

constexpr Decoder kDecoders[] = {
#include "command_decoders.inc"
};

}  // namespace
}  // namespace varnok

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = varnok::fuzz::as_text(data, size);
  std::string_view name;
  if (auto nl = text.find('\n'); nl != std::string_view::npos) {
    name = text.substr(0, nl);
    text.remove_prefix(nl + 1);
  }
  auto parsed = varnok::parse_call_json(text);
  if (!parsed) return 0;
  bool known = false;
  for (const auto& d : varnok::kDecoders) known = known || d.name == name;
  for (bool bytes : {false, true}) {
    const varnok::Payload payload{*parsed, bytes};
    for (const auto& d : varnok::kDecoders) {
      if (known && d.name != name) continue;
      if (auto line = d.decode(payload, d.name)) (void)varnok::encode(varnok::Json(*line));
    }
  }
  return 0;
}
