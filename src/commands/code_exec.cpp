#include "commands/code_exec.hpp"

namespace varnok::code {

Result<Answer> code_execute(const CodeExecuteArgs&) { return not_available("code_execute"); }
Result<Answer> python_ensure_runtime(const PythonEnsureRuntimeArgs&) { return not_available("python_ensure_runtime"); }
Result<Answer> python_install_package(const PythonInstallPackageArgs&) { return not_available("python_install_package"); }
Result<Answer> python_runtime_status(const NoArgs&) { return not_available("python_runtime_status"); }

}  // namespace varnok::code
