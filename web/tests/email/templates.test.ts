import { beforeEach, describe, expect, it, vi } from "vitest";

import {
  applyTemplateValues,
  BUILTIN_EMAIL_TEMPLATES,
  deleteEmailTemplate,
  extractPlaceholders,
  listEmailTemplates,
  saveEmailTemplate,
} from "../../src/email";
import { templateNameFor } from "../../src/email/EmailTemplatePicker";

beforeEach(() => {
  localStorage.clear();
  vi.useRealTimers();
});

const builtin = (id: string) => BUILTIN_EMAIL_TEMPLATES.find((t) => t.id === id)!;

describe("placeholders", () => {
  it("finds trimmed names once, subject first", () => {
    expect(extractPlaceholders("Hi {{ név }} {{cég}}", "{{név}} and {{  ár}} {{}}")).toEqual(["név", "cég", "ár"]);
  });

  it.each(["builtin-followup", "builtin-offer", "builtin-intro"])("%s fills {{név}} and keeps the rest", (id) => {
    const filled = applyTemplateValues(builtin(id), { név: "Anna", aláírás: "" });
    expect(filled.body).toContain("Anna,");
    expect(filled.body).not.toContain("{{név}}");
    expect(filled.body).toContain("{{aláírás}}");
  });

  it("leaves every placeholder when applied with no values", () => {
    const offer = builtin("builtin-offer");
    expect(applyTemplateValues(offer)).toEqual({ subject: "Ajánlat — {{cég}}", body: offer.body });
    expect(offer.placeholders).toEqual(["cég", "név", "szolgáltatás", "ár", "határidő", "aláírás"]);
  });
});

describe("template store", () => {
  it("saves under the user's key, never storing built-ins, and names unnamed ones", () => {
    const saved = saveEmailTemplate("u1", { name: "  ", subject: "Hello {{x}}", body: "" });
    expect(saved.name).toBe("Névtelen sablon");
    expect(saved.id).toMatch(/^tpl-\d+-[0-9a-z]{1,6}$/);
    expect(saved.placeholders).toEqual(["x"]);
    const stored = JSON.parse(localStorage.getItem("varnok_email_templates:u1")!);
    expect(stored).toHaveLength(1);
    expect(stored[0].id).toBe(saved.id);
    expect(localStorage.getItem("varnok_email_templates:local")).toBeNull();
  });

  it("lists built-ins first, then newer user templates before older ones", () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-01-01T00:00:00Z"));
    const older = saveEmailTemplate("u1", { name: "Old", subject: "", body: "" });
    vi.setSystemTime(new Date("2026-02-01T00:00:00Z"));
    const newer = saveEmailTemplate("u1", { name: "New", subject: "", body: "" });
    expect(listEmailTemplates("u1").map((t) => t.id)).toEqual(["builtin-followup", "builtin-offer", "builtin-intro", newer.id, older.id]);
  });

  it("replaces a template in place under the same id", () => {
    const first = saveEmailTemplate("u1", { name: "A", subject: "s", body: "b" });
    const again = saveEmailTemplate("u1", { id: first.id, name: "B", subject: "s2", body: "b2" });
    expect(again.id).toBe(first.id);
    const own = listEmailTemplates("u1").filter((t) => !t.builtin);
    expect(own.map((t) => [t.name, t.subject])).toEqual([["B", "s2"]]);
  });

  it.each(["not json", '{"a":1}', "null"])("reads a broken store (%s) as empty", (raw) => {
    localStorage.setItem("varnok_email_templates:u1", raw);
    expect(listEmailTemplates("u1")).toHaveLength(3);
  });

  it("deletes a user template and returns the full list", () => {
    const t = saveEmailTemplate(undefined, { name: "Mine", subject: "", body: "" });
    expect(localStorage.getItem("varnok_email_templates:local")).toContain(t.id);
    expect(deleteEmailTemplate(undefined, t.id).map((x) => x.id)).toEqual(["builtin-followup", "builtin-offer", "builtin-intro"]);
  });

  it.each([
    ["", "", "Sablon"],
    ["", "  Tárgy  ", "Tárgy"],
    [" Név ", "Tárgy", "Név"],
    ["", "x".repeat(80), "x".repeat(60)],
  ])("picker name from field %j and subject %j", (field, subject, expected) => expect(templateNameFor(field, subject)).toBe(expected));
});
