/** Shell commands, background processes and Python runs. */
import { installPackageAction, runPythonCode } from "../tools/python";
import { arg, argOr, native, text, type ActionHandler } from "./common";

export const RUNTIME_HANDLERS: Record<string, ActionHandler> = {
  "cli.run": (a) =>
    native("shell_run", { command: arg(a, "cmd"), workingDir: arg(a, "working_dir") }, (value) => {
      const answer = (value ?? {}) as Record<string, unknown>;
      const stdout = text(answer.stdout);
      const stderr = text(answer.stderr);
      const success = answer.success === true;
      return { success, output: stdout !== "" ? stdout : stderr, ...(success ? {} : { error: stderr }) };
    }),
  "process.start": (a) => native("process_start", { command: arg(a, "cmd"), workingDir: arg(a, "working_dir"), background: argOr(a, "background", true) }),
  "process.status": (a) => native("process_status", { processId: arg(a, "process_id") }),
  "process.kill": (a) => native("process_kill", { processId: arg(a, "process_id") }),
  "code.execute": (a, context) => runPythonCode(a, context),
  "code.install_package": (a) => installPackageAction(a),
};
