/*
 * Passes the Python commands on to run_code, ensure_runtime and runtime_status_json and wraps what
 * they give back as an answer. Package names are checked here first, so a refused name does not
 * reach ensure_runtime.
 */
#include "commands/code_exec.hpp"

#include "commands/code_exec/run.hpp"
#include "commands/code_exec/runtime.hpp"

namespace varnok::code {
namespace {

// Takes ASCII letters, digits and the listed marks only: numpy==1.26 passes, while an empty name,
// a space, a comma or a leading dash fails.
bool valid_package_name(const std::string& name) {
  if (name.empty() || name.front() == '-') return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::string_view("-_.=<>!~[]").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Result<Answer> code_execute(const CodeExecuteArgs& args) {
  auto result = run_code(args.req);
  if (!result) return std::unexpected(result.error());
  return Answer(*result);
}

Result<Answer> python_ensure_runtime(const PythonEnsureRuntimeArgs& args) {
  if (args.packages) {
    // The whole list is checked before ensure_runtime starts, so one bad name stops them all; an
    // absent list is passed on as it is.
    for (const auto& p : *args.packages)
      if (trim(p).starts_with("-") || !is_plain_requirement(p)) return fail("invalid_package_name: '" + p + "'");
  }
  auto result = ensure_runtime(args.packages);
  if (!result) return std::unexpected(result.error());
  return Answer(*result);
}

Result<Answer> python_install_package(const PythonInstallPackageArgs& args) {
  const std::string name = trim(args.package);
  if (!valid_package_name(name) || !is_plain_requirement(name)) return fail("invalid_package_name: '" + args.package + "'");
  auto result = ensure_runtime(std::vector<std::string>{name});
  if (!result) return std::unexpected(result.error());
  return Answer(*result);
}

Result<Answer> python_runtime_status(const NoArgs&) { return Answer(runtime_status_json()); }

}  // namespace varnok::code
