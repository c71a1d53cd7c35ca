/*
 * Describes what the Python commands take. The argument structs pair key names with member
 * pointers, in params() for a command's own arguments and in fields() for the records nested
 * inside them, so renaming a key there changes the interface while renaming a C++ member alone
 * does not.
 */
#pragma once
// Python code execution.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/args.hpp"
#include "core/no_args.hpp"

namespace varnok::code {

// Both members are plain strings with no absent state, and min_array_len counts the two.
struct InputFile {
  std::string src;
  std::string name;
  static constexpr std::string_view record_name = "InputFile";
  static constexpr std::size_t min_array_len = 2;
  static constexpr auto fields() { return std::tuple{field("src", &InputFile::src), field("name", &InputFile::name)}; }
};

struct CodeExecRequest {
  std::string code;
  std::optional<std::string> python_path;
  std::optional<std::string> workspace_root;
  std::optional<std::string> run_id;
  std::optional<std::vector<InputFile>> input_files;
  std::optional<std::uint64_t> timeout_secs;
  std::optional<bool> allow_network;
  std::optional<std::uint64_t> max_output_bytes;
  static constexpr std::string_view record_name = "CodeExecRequest";
  // Only code is not optional and it stands first in fields(), which this 1 matches; another
  // required field would have to change both.
  static constexpr std::size_t min_array_len = 1;
  static constexpr auto fields() {
    using R = CodeExecRequest;
    return std::tuple{field("code", &R::code),
                      field("python_path", &R::python_path),
                      field("workspace_root", &R::workspace_root),
                      field("run_id", &R::run_id),
                      field("input_files", &R::input_files),
                      field("timeout_secs", &R::timeout_secs),
                      field("allow_network", &R::allow_network),
                      field("max_output_bytes", &R::max_output_bytes)};
  }
};

// The request sits under the single key req, so its own fields are one level further down.
struct CodeExecuteArgs {
  CodeExecRequest req;
  static constexpr auto params() { return std::tuple{field("req", &CodeExecuteArgs::req)}; }
};

// An absent list and an empty one stay distinct here, and both go on to ensure_runtime as they
// came.
struct PythonEnsureRuntimeArgs {
  std::optional<std::vector<std::string>> packages;
  static constexpr auto params() { return std::tuple{field("packages", &PythonEnsureRuntimeArgs::packages)}; }
};

struct PythonInstallPackageArgs {
  std::string package;
  static constexpr auto params() { return std::tuple{field("package", &PythonInstallPackageArgs::package)}; }
};

Result<Answer> code_execute(const CodeExecuteArgs&);
Result<Answer> python_ensure_runtime(const PythonEnsureRuntimeArgs&);
Result<Answer> python_install_package(const PythonInstallPackageArgs&);
Result<Answer> python_runtime_status(const NoArgs&);

}  // namespace varnok::code
