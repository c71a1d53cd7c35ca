// @vitest-environment node
import { describe, expect, it } from "vitest";

import {
  appliedText,
  applySuggestedLabels,
  fallbackItem,
  labelQuery,
  mergeTriage,
  parseTriageAnswer,
  priorityOf,
  senderName,
  triageInbox,
  userLabels,
  type EmailTriageItem,
} from "../../src/email/page/mailbox";
import { fakeGmail, ok } from "./fake-gmail";

describe("label queries", () => {
  it.each([
    ["Számla", "label:Számla"],
    ["My Label", 'label:"My Label"'],
    ["tab\there", 'label:"tab\there"'],
    ['Say "hi"', 'label:"Say \\"hi\\""'],
    ['a\\"b', 'label:"a\\\\\\"b"'],
  ])("%j → %s", (name, query) => {
    expect(labelQuery(name)).toBe(query);
  });
});

describe("own labels and sender names", () => {
  it("keeps user labels and untyped ones whose id is not a system id", () => {
    const labels = [
      { id: "INBOX", name: "INBOX", type: "system" },
      { id: "Label_1", name: "Ügyfél", type: "user" },
      { id: "CATEGORY_SOCIAL", name: "Social" },
      { id: "Label_2", name: "Untyped" },
      { name: "No id", type: "user" },
      { id: "IMPORTANT", name: "Important", type: "user" },
    ];
    expect(userLabels(labels).map((l) => l.name)).toEqual(["Ügyfél", "Untyped", "Important"]);
    expect(userLabels(undefined)).toEqual([]);
  });

  it.each([
    ['"Kiss Anna" <anna@example.test>', "Kiss Anna"],
    ["Bob Builder <bob@example.test>", "Bob Builder"],
    ["<only@example.test>", "<only@example.test>"],
    ["plain@example.test", "plain@example.test"],
    [undefined, ""],
  ])("%j → %j", (from, name) => {
    expect(senderName(from)).toBe(name);
  });
});

describe("reading the triage answer", () => {
  const fallbacks = [fallbackItem({ id: "m0", from: "a", subject: "Első", snippet: "első kivonat" }), fallbackItem({ id: "m1", from: "b", snippet: "második kivonat" })];

  it("applies a fenced answer by index, not by position", () => {
    const answer =
      'Here you go:\n```json\n[{"index":1,"category":"Számla","priority":"Sürgős","summary":"Fizetendő számla.","suggestedLabel":"Számla"},' +
      '{"index":0,"category":" Ügyfél ","priority":"low","summary":"","suggestedLabel":""}]\n```';
    const items = mergeTriage(fallbacks, parseTriageAnswer(answer));
    expect(items.map((i) => [i.id, i.category, i.priority, i.summary, i.suggestedLabel])).toEqual([
      ["m0", "Ügyfél", "low", "első kivonat", "Ügyfél"],
      ["m1", "Számla", "high", "Fizetendő számla.", "Számla"],
    ]);
    expect(items[1].subject).toBe("(tárgy nélkül)");
  });

  it.each([
    ["an array inside prose", 'Result: [{"category":"Hírlevél"}] done', ["Hírlevél", "Egyéb"]],
    ["no JSON at all", "I cannot help", ["Egyéb", "Egyéb"]],
    ["an object instead of an array", '{"index":0,"category":"X"}', ["Egyéb", "Egyéb"]],
  ])("%s", (_name, answer, categories) => {
    expect(mergeTriage(fallbacks, parseTriageAnswer(answer)).map((i) => i.category)).toEqual(categories);
  });

  it.each([
    ["Sürgős", "high"],
    ["HIGH", "high"],
    ["magas", "high"],
    ["alacsony", "low"],
    ["low", "low"],
    ["normal", "medium"],
    ["medium", "medium"],
    [undefined, "medium"],
  ])("priority %j → %s", (given, priority) => {
    expect(priorityOf(given)).toBe(priority);
  });
});

describe("triaging the inbox", () => {
  const inbox = [
    { id: "m0", from: "Anna <anna@example.test>", subject: "Ajánlat", snippet: "x".repeat(250) },
    { from: "no id", subject: "dropped" },
    { id: "m1", from: "Bob", subject: "", snippet: "" },
  ];

  it("asks the model once with the numbered messages and caps the count at 50", async () => {
    const gmail = fakeGmail({ "google.gmail.search": () => ok({ messages: inbox }) });
    const asked: string[] = [];
    const result = await triageInbox(gmail.registry, async (_system, user) => {
      asked.push(user);
      return "[]";
    }, { max: 80 });
    expect(gmail.calls[0]).toEqual({ tool: "google.gmail.search", args: { query: "in:inbox", max_results: 50 } });
    expect(asked).toEqual([`0. FROM: Anna <anna@example.test>\n   SUBJECT: Ajánlat\n   SNIPPET: ${"x".repeat(200)}\n1. FROM: Bob\n   SUBJECT: (tárgy nélkül)\n   SNIPPET: `]);
    expect(result.items.map((i) => i.id)).toEqual(["m0", "m1"]);
    expect(result.error).toBeUndefined();
  });

  it("a model failure keeps every message's snippet under Egyéb and reports the error", async () => {
    const gmail = fakeGmail({ "google.gmail.search": () => ok({ messages: inbox }) });
    const result = await triageInbox(gmail.registry, async () => {
      throw new Error("proxy 503");
    });
    expect(result.error).toBe("triage_model_failed: proxy 503");
    expect(result.items.map((i) => [i.category, i.suggestedLabel, i.priority, i.summary])).toEqual([
      ["Egyéb", "Egyéb", "medium", "x".repeat(250)],
      ["Egyéb", "Egyéb", "medium", ""],
    ]);
  });

  it.each([
    [{ success: false, output: "", error: "missing_auth" }, "missing_auth"],
    [{ success: false, output: "quota", error: "" }, "quota"],
    [{ success: false, output: "" }, "gmail_search_failed"],
  ])("a failed search gives no items and its error", async (answer, error) => {
    const gmail = fakeGmail({ "google.gmail.search": () => answer });
    let asked = false;
    expect(await triageInbox(gmail.registry, async () => ((asked = true), "[]"))).toEqual({ items: [], error });
    expect(asked).toBe(false);
  });
});

describe("applying the suggested labels", () => {
  const item = (id: string, suggestedLabel: string): EmailTriageItem => ({ ...fallbackItem({ id }), suggestedLabel });

  it("creates a missing label once and applies it to its group", async () => {
    const gmail = fakeGmail({
      "google.gmail.list_labels": () => ok({ labels: [{ id: "Label_9", name: "Ügyfél", type: "user" }] }),
      "google.gmail.create_label": (args) => ok({ id: `Label_${String(args.name)}` }),
      "google.gmail.modify_labels": () => ok(),
    });
    const result = await applySuggestedLabels(gmail.registry, [item("m0", "Számla"), item("m1", " "), item("m2", "Számla ")]);
    expect(result).toEqual({ applied: 2, errors: [] });
    expect(appliedText(result)).toBe("2 levél címkézve.");
    expect(gmail.calls.slice(1)).toEqual([
      { tool: "google.gmail.create_label", args: { name: "Számla" } },
      { tool: "google.gmail.modify_labels", args: { messageIds: ["m0", "m2"], addLabelIds: ["Label_Számla"] } },
    ]);
  });

  it("uses an existing label, and reports each failing group", async () => {
    const gmail = fakeGmail({
      "google.gmail.list_labels": () => ok({ labels: [{ id: "Label_9", name: "Ügyfél" }, { id: "Label_8", name: "Belső" }] }),
      "google.gmail.create_label": () => ({ success: false, output: "", error: "conflict" }),
      "google.gmail.modify_labels": (args) => (String(args.addLabelIds) === "Label_9" ? ok() : { success: false, output: "nope" }),
    });
    const result = await applySuggestedLabels(gmail.registry, [item("m0", "Ügyfél"), item("m1", "Hírlevél"), item("m2", "Belső")]);
    expect(result).toEqual({ applied: 1, errors: ["Címke létrehozása sikertelen (Hírlevél): conflict", "Címkézés sikertelen (Belső): nope"] });
    expect(appliedText(result)).toBe("1 levél címkézve. Hibák: Címke létrehozása sikertelen (Hírlevél): conflict; Címkézés sikertelen (Belső): nope");
    expect(gmail.toolsCalled()).toEqual(["google.gmail.list_labels", "google.gmail.modify_labels", "google.gmail.create_label", "google.gmail.modify_labels"]);
  });
});
