/** "What Varnok can do": the provider's tools by risk group, each with the user's Allow / Ask / Block choice. */
import { useState } from "react";
import { cardStyle, ghostButtonStyle } from "../../frame/PageKit";
import type { ToolPolicy } from "../registry";
import { POLICY_GROUPS, packFor, readToolPolicy, writeToolPolicy } from "./model";
import { authLabel } from "../../ui/labels";

const CHOICES: readonly { policy: ToolPolicy; label: string; color: string }[] = [
  { policy: "allow", label: "Allow", color: "var(--success)" },
  { policy: "ask", label: "Ask", color: "var(--warning)" },
  { policy: "block", label: "Block", color: "var(--danger)" },
];

export function ToolPolicyPanel({ providerId, userId, workspaceId }: { providerId: string; userId: string; workspaceId: string | null }) {
  const [, redraw] = useState(0);
  const pack = packFor(providerId);
  if (!pack || pack.tools.length === 0) return null;
  const scopes = pack.auth.scopes ?? [];
  return (
    <section className="tool-policy-panel" style={{ ...cardStyle, display: "flex", flexDirection: "column", gap: 10 }}>
      <strong>What Varnok can do</strong>
      <div style={{ fontSize: 13, color: "var(--text-secondary)" }}>
        {pack.tools.length} tools · sign-in: {authLabel(pack.auth.type)}
        {scopes.length > 0 ? ` · scopes: ${scopes.join(", ")}` : ""}
      </div>
      <div style={{ fontSize: 13, color: "var(--warning)" }}>Send, publish, destructive, and process execution actions require approval before Varnok runs them.</div>
      {POLICY_GROUPS.map((group) => {
        const tools = pack.tools.filter((t) => group.risks.includes(t.risk));
        if (tools.length === 0) return null;
        return (
          <div key={group.title} className="policy-group">
            <div style={{ fontWeight: 600, margin: "6px 0" }}>{group.title} tools</div>
            {tools.map((tool) => {
              const current = readToolPolicy(userId, workspaceId, providerId, tool.name, tool.risk);
              return (
                <div key={tool.name} className="policy-tool" data-tool={tool.name} style={{ display: "flex", gap: 10, alignItems: "center", padding: "4px 0" }}>
                  <div style={{ flex: 1, minWidth: 0 }}>
                    <code>{tool.name}</code>
                    <div style={{ fontSize: 12, color: "var(--text-hint)" }}>{tool.description}</div>
                  </div>
                  {CHOICES.map((choice) => {
                    const on = current === choice.policy;
                    return (
                      <button
                        key={choice.policy}
                        type="button"
                        aria-pressed={on}
                        style={{ ...ghostButtonStyle, padding: "4px 10px", ...(on ? { background: choice.color, color: "#fff", borderColor: choice.color } : {}) }}
                        onClick={() => {
                          writeToolPolicy(userId, workspaceId, providerId, tool.name, choice.policy);
                          redraw((n) => n + 1);
                        }}
                      >
                        {choice.label}
                      </button>
                    );
                  })}
                </div>
              );
            })}
          </div>
        );
      })}
    </section>
  );
}
