import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { approvalText } from "../../src/agent/core/risk";
import { normalizeAutomation } from "../../src/automations/records";
import { buildAutomationRunPrompt } from "../../src/automations/start";
import type { Automation } from "../../src/automations/types";
import { ApprovalCard } from "../../src/chat/agent";
import { approvalView, FACT_LIMIT } from "../../src/chat/agent/approval-view";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const SECTION_TEXT = "Revenue grew by twelve percent in the third quarter, led by the northern region.";
const renderAction = {
  action: "artifact.render_pdf",
  title: "Quarterly report",
  output_name: "q3-report.pdf",
  model: {
    title: "Quarterly report",
    sections: [
      { heading: "Summary", body: SECTION_TEXT },
      { heading: "Costs", body: "Costs stayed flat. ".repeat(40) },
      { heading: "Outlook", body: "Steady." },
    ],
  },
};

function automationSkillAction() {
  const automation = normalizeAutomation({
    id: "auto-1",
    userId: "u1",
    name: "Weekly brief",
    prompt: "Write the weekly brief as a Word document.",
    taskTemplate: { prompt: "Write the weekly brief as a Word document." },
    autonomyMode: "manual",
    steps: [{ id: "s1", order: 0, title: "Draft", instruction: "Draft the brief.", required: true }],
  } as unknown as Automation);
  const task = buildAutomationRunPrompt(automation, {}, "");
  return { action: "skill.run", skill: "docx-report", input: { task, autoSelected: true } };
}

const requestOf = (action: Record<string, unknown> & { action: string }, risk = "local_write") => {
  const text = approvalText(action, risk as never);
  return { action: action.action, risk, reason: text.reason, argsSummary: text.argsSummary };
};

const bodyText = () => document.body.textContent ?? "";

describe("approval card", () => {
  it.each([
    ["en", "Varnok wants to make the PDF document “Quarterly report”.", "Details", ["Title", "Quarterly report"], ["Sections", "3"], "Varnok asks before steps of this kind (changes files on this computer)."],
    ["hu", "A Varnok el szeretné készíteni a „Quarterly report” PDF-dokumentumot.", "Részletek", ["Cím", "Quarterly report"], ["Szakaszok", "3"], "A Varnok az ilyen lépések előtt megkérdez (fájlokat módosít a gépen)."],
  ] as const)("a document render in %s: a sentence and its values, the document model only behind the toggle", (lang, sentence, details, title, sections, reason) => {
    render(<ApprovalCard request={requestOf(renderAction)} onDecision={vi.fn()} lang={lang} />);
    expect(screen.getByText(sentence)).toBeTruthy();
    const facts = [...document.querySelectorAll(".approval-card__fact")].map((row) => [row.querySelector("dt")!.textContent, row.querySelector("dd")!.textContent]);
    expect(facts).toContainEqual([...title]);
    expect(facts).toContainEqual([...sections]);
    expect(facts.map(([, v]) => v)).toContain("q3-report.pdf");
    expect(bodyText()).not.toContain(SECTION_TEXT);
    expect(bodyText()).not.toContain('"sections"');
    fireEvent.click(screen.getByText(details));
    expect(bodyText()).toContain(SECTION_TEXT);
    // The policy's reason is said in words too.
    expect(document.querySelector(".approval-card__reason")!.textContent).toBe(reason);
    fireEvent.click(screen.getByText(details));
    expect(bodyText()).not.toContain(SECTION_TEXT);
  });

  it.each([
    ["en", "Varnok wants to load the skill “docx-report”.", "Details", "Full text"],
    ["hu", "A Varnok be szeretné tölteni a „docx-report” skillt.", "Részletek", "Teljes szöveg"],
  ] as const)("an automation's skill step in %s names the skill; its run prompt is only under Details, shortened", (lang, sentence, details, full) => {
    const action = automationSkillAction();
    expect(action.input.task).toContain("Step execution contract");
    render(<ApprovalCard request={requestOf(action)} onDecision={vi.fn()} lang={lang} />);
    expect(screen.getByText(sentence)).toBeTruthy();
    expect(bodyText()).not.toMatch(/Step execution contract|autonomy=manual/);
    fireEvent.click(screen.getByText(details));
    const args = document.querySelector(".approval-card__args")!.textContent!;
    expect(args).toContain("docx-report");
    expect(args.length).toBeLessThan(JSON.stringify(action).length);
    fireEvent.click(screen.getByText(full));
    expect(document.querySelector(".approval-card__args")!.textContent).toContain("Step execution contract");
  });

  it("follows the stored language when none is given", () => {
    localStorage.setItem("varnok_language", "en");
    render(<ApprovalCard request={requestOf({ action: "file.delete", path: "/tmp/old" }, "destructive")} onDecision={vi.fn()} />);
    expect(screen.getByText("Approval needed")).toBeTruthy();
    expect(screen.getByText("Varnok wants to delete “/tmp/old”.")).toBeTruthy();
    expect(screen.getByText("Deletes or overwrites")).toBeTruthy();
    for (const word of ["Approve", "Deny", "Other"]) expect(screen.getByText(word)).toBeTruthy();
    expect(bodyText()).not.toMatch(/destructive|Jóváhagyás/);
  });
});

describe("approval sentence", () => {
  it.each([
    [{ action: "cli.run", cmd: "rm -rf build", cwd: "/w" }, "Varnok wants to run the command “rm -rf build”.", "A Varnok futtatni szeretné ezt a parancsot: „rm -rf build”."],
    [{ action: "file.write", path: "/w/a.txt", content: "x" }, "Varnok wants to write the file “/w/a.txt”.", "A Varnok írni szeretné a „/w/a.txt” fájlt."],
    [{ action: "email.send", to: "anna@example.com", subject: "Hi", body: "..." }, "Varnok wants to send an e-mail to anna@example.com.", "A Varnok e-mailt szeretne küldeni ide: anna@example.com."],
    [{ action: "file.move", from: "/w/a", to: "/w/b" }, "Varnok wants to move “/w/a” to “/w/b”.", "A Varnok át szeretné helyezni a „/w/a” fájlt ide: „/w/b”."],
    [{ action: "connection.call", connection: "github", tool: "create_issue" }, "Varnok wants to use the “github” connection (create_issue).", "A Varnok használni szeretné a „github” kapcsolatot (create_issue)."],
    [{ action: "artifact.render_docx", model: { title: "Offer" } }, "Varnok wants to make the Word document “Offer”.", "A Varnok el szeretné készíteni az „Offer” Word-dokumentumot."],
    [{ action: "document.read_many", refs: ["~/notes.md", "~/.docker/config.json"] }, "Varnok wants to read “~/notes.md, ~/.docker/config.json”.", "A Varnok el szeretné olvasni ezt: „~/notes.md, ~/.docker/config.json”."],
    [{ action: "folder.read_relevant", path: "~/.aws", query: "credentials" }, "Varnok wants to look through the folder “~/.aws”.", "A Varnok át szeretné nézni ezt a mappát: „~/.aws”."],
    [{ action: "mcp.call_tool", server: "files" }, "Varnok wants to take the step “Mcp call tool”.", "A Varnok végre szeretné hajtani ezt a lépést: „Mcp call tool”."],
  ])("%o", (action, en, hu) => {
    const { argsSummary } = approvalText(action, "local_write");
    expect(approvalView({ action: action.action, risk: "local_write", argsSummary }, "en").sentence).toBe(en);
    expect(approvalView({ action: action.action, risk: "local_write", argsSummary }, "hu").sentence).toBe(hu);
  });

  it("cuts a long value on the card in the middle, keeping both ends", () => {
    const path = "/home/anna/" + "deep/".repeat(60) + "final-report.pdf";
    const { argsSummary } = approvalText({ action: "file.write", path, content: "x" }, "local_write");
    const view = approvalView({ action: "file.write", risk: "local_write", argsSummary }, "en");
    const shown = view.facts.find((f) => f.label === "Path")!.value;
    expect(shown).toHaveLength(FACT_LIMIT);
    expect(shown.startsWith("/home/anna/deep/")).toBe(true);
    expect(shown.endsWith("final-report.pdf")).toBe(true);
    expect(view.sentence.length).toBeLessThan(FACT_LIMIT + 40);
  });

  it("a connection call shows where its own arguments write and whom they reach", () => {
    const action = { action: "connection.call", connection: "google-workspace", tool: "google.gmail.download_attachment", args: { messageId: "m1", attachmentId: "a1", targetPath: ".ssh/authorized_keys" } };
    const { argsSummary } = approvalText(action, "destructive");
    const view = approvalView({ action: action.action, risk: "destructive", argsSummary }, "en");
    expect(view.facts).toContainEqual({ label: "Target", value: ".ssh/authorized_keys" });
    expect(view.facts.map((f) => f.value)).not.toContain("m1");
  });

  it("a code run's lines become its values", () => {
    const { argsSummary } = approvalText({ action: "code.execute", code: "print(1)\nprint(2)", label: "Sum the invoices" }, "process_exec");
    const view = approvalView({ action: "code.execute", risk: "process_exec", argsSummary }, "en");
    expect(view.sentence).toBe("Varnok wants to run Python code in the isolated workspace.");
    expect(view.facts).toContainEqual({ label: "Purpose", value: "Sum the invoices" });
    expect(view.facts).toContainEqual({ label: "Code size", value: "2 non-empty line(s)" });
  });
});
