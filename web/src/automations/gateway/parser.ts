/** The message gateway's command language: one short text in, one command out. */

export type GatewayCommandKind = "task" | "status" | "approve" | "deny" | "workspaces" | "use_workspace" | "help";

export type GatewayCommand =
  | { kind: "task"; prompt: string }
  | { kind: "status"; taskId: string }
  | { kind: "approve"; approvalId: string; always: boolean }
  | { kind: "deny"; approvalId: string }
  | { kind: "workspaces" }
  | { kind: "use_workspace"; workspace: string }
  | { kind: "help" }
  | { kind: "unknown"; raw: string; reason: string };

export const GATEWAY_COMMAND_KINDS: readonly GatewayCommandKind[] = ["task", "status", "approve", "deny", "workspaces", "use_workspace", "help"];

export const GATEWAY_HELP_TEXT = ["/task <prompt>", "/status <taskId>", "/approve <approvalId>", "/deny <approvalId>", "/workspaces", "/use_workspace <name/id>", "/help"].join("\n");

export function parseGatewayCommand(text: string): GatewayCommand {
  const raw = (text ?? "").trim();
  if (raw === "") return { kind: "help" };
  if (!raw.startsWith("/")) return { kind: "task", prompt: raw };
  const [typed, ...rest] = raw.split(/\s+/);
  const arg = rest.join(" ").trim();
  const missing = (reason: string): GatewayCommand => ({ kind: "unknown", raw, reason });
  switch (typed.toLowerCase()) {
    case "/task":
      return arg ? { kind: "task", prompt: arg } : missing("/task requires a prompt");
    case "/status":
      return arg ? { kind: "status", taskId: arg } : missing("/status requires a task id");
    case "/approve":
      return arg ? { kind: "approve", approvalId: arg, always: false } : missing("/approve requires an approval id");
    case "/approve_always":
      return arg ? { kind: "approve", approvalId: arg, always: true } : missing("/approve_always requires an approval id");
    case "/deny":
      return arg ? { kind: "deny", approvalId: arg } : missing("/deny requires an approval id");
    case "/workspaces":
      return { kind: "workspaces" };
    case "/use_workspace":
      return arg ? { kind: "use_workspace", workspace: arg } : missing("/use_workspace requires a name or id");
    case "/help":
      return { kind: "help" };
    default:
      return missing(`Unknown command ${typed}`);
  }
}
