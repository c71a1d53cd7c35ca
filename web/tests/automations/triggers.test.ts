import { describe, expect, it } from "vitest";

import { calculateNextRun, calculateSimpleCronNext, describeCron, describeTrigger } from "../../src/automations/triggers";
import type { AutomationTrigger } from "../../src/automations/types";

const BUDAPEST = "Europe/Budapest";
const cron = (text: string, timezone = BUDAPEST): AutomationTrigger => ({ kind: "schedule", cron: text, timezone });

describe("next run of a cron trigger in its zone", () => {
  // Budapest is UTC+1 in winter and UTC+2 in summer; 2026-03-06 is a Friday.
  it.each([
    { name: "weekly, before the time", cron: "0 9 * * 5", from: "2026-03-06T07:00:00Z", next: "2026-03-06T08:00:00.000Z" },
    { name: "weekly, exactly at the time", cron: "0 9 * * 5", from: "2026-03-06T08:00:00Z", next: "2026-03-13T08:00:00.000Z" },
    { name: "monthly on the 15th", cron: "30 7 15 * *", from: "2026-03-06T08:00:00Z", next: "2026-03-15T06:30:00.000Z" },
    { name: "the month field counts", cron: "0 9 1 6 *", from: "2026-03-06T08:00:00Z", next: "2026-06-01T07:00:00.000Z" },
    { name: "every five minutes", cron: "*/5 * * * *", from: "2026-03-06T08:01:10Z", next: "2026-03-06T08:05:00.000Z" },
    { name: "every five minutes, on the mark", cron: "*/5 * * * *", from: "2026-03-06T08:05:00Z", next: "2026-03-06T08:10:00.000Z" },
    { name: "daily across the spring change keeps 09:00 local", cron: "0 9 * * *", from: "2026-03-28T08:00:00Z", next: "2026-03-29T07:00:00.000Z" },
    { name: "daily across the autumn change keeps 09:00 local", cron: "0 9 * * *", from: "2026-10-24T07:00:00Z", next: "2026-10-25T08:00:00.000Z" },
    { name: "a time the spring change skips runs once, an hour later", cron: "30 2 * * *", from: "2026-03-28T12:00:00Z", next: "2026-03-29T01:30:00.000Z" },
    { name: "both day fields: the weekday decides", cron: "0 9 15 * 5", from: "2026-03-06T08:00:00Z", next: "2026-03-13T08:00:00.000Z" },
    { name: "a sixth field is not read", cron: "0 9 * * 5 2030", from: "2026-03-06T07:00:00Z", next: "2026-03-06T08:00:00.000Z" },
  ])("$name", ({ cron: text, from, next }) => {
    expect(calculateNextRun(cron(text), new Date(from))?.toISOString()).toBe(next);
  });

  it.each([["0 9 * *"], ["61 9 * * *"], ["0 25 * * *"], ["nonsense text here now"], ["0 9 32 * *"], [""]])("gives nothing for %j", (text) => {
    expect(calculateNextRun(cron(text), new Date("2026-03-06T08:00:00Z"))).toBeNull();
  });

  it("reads an unknown zone as the machine's own", () => {
    const from = new Date("2026-03-06T07:00:00Z");
    expect(calculateSimpleCronNext("0 9 * * *", from, "Mars/Olympus")?.toISOString()).toBe(calculateSimpleCronNext("0 9 * * *", from)?.toISOString());
  });
});

describe("next run of the other triggers", () => {
  const from = new Date("2026-03-06T08:00:00Z");
  it.each<{ trigger: AutomationTrigger; next: string | null }>([
    { trigger: { kind: "schedule", intervalMinutes: 90 }, next: "2026-03-06T09:30:00.000Z" },
    { trigger: { kind: "schedule", intervalMinutes: 30, cron: "0 9 * * 5", timezone: BUDAPEST }, next: "2026-03-06T08:30:00.000Z" },
    { trigger: { kind: "schedule", intervalMinutes: 0, cron: "0 10 * * *", timezone: BUDAPEST }, next: "2026-03-06T09:00:00.000Z" },
    { trigger: { kind: "schedule", intervalMinutes: -5 }, next: null },
    { trigger: { kind: "schedule" }, next: null },
    { trigger: { kind: "manual" }, next: null },
    { trigger: { kind: "folder_watch", path: "/tmp/in" }, next: null },
  ])("$trigger.kind $trigger.intervalMinutes $trigger.cron", ({ trigger, next }) => {
    expect(calculateNextRun(trigger, from)?.toISOString() ?? null).toBe(next);
  });
});

describe("trigger labels", () => {
  it.each<[AutomationTrigger, string]>([
    [{ kind: "manual" }, "Runs manually"],
    [{ kind: "webhook" }, "Runs on webhook"],
    [{ kind: "connection_event", providerId: "github", eventType: "push" }, "Runs on github push"],
    [{ kind: "folder_watch", path: "C:\\Invoices", pattern: "*.pdf" }, "Watches C:\\Invoices (*.pdf)"],
    [{ kind: "folder_watch", path: "  " }, "Watches a folder (*)"],
    [{ kind: "schedule", intervalMinutes: 90 }, "Every 90 minute(s)"],
    [{ kind: "schedule", intervalMinutes: 120 }, "Every 2 hour(s)"],
    [{ kind: "schedule", intervalMinutes: 2880 }, "Every 2 day(s)"],
    [cron("0 9 * * 5"), "Weekly on Friday at 09:00"],
    [cron("30 7 15 * *"), "Monthly on day 15 at 07:30"],
    [cron("5 8 * * *"), "Daily at 08:05"],
    [cron("0 9 1 6 *"), "Cron: 0 9 1 6 *"],
    [cron("*/5 * * * *"), "Cron: */5 * * * *"],
    [cron("0 9 * * 1-5"), "Cron: 0 9 * * 1-5"],
    [cron("0 9 * *"), "Cron: 0 9 * *"],
    [{ kind: "schedule" }, "Scheduled"],
  ])("%j", (trigger, label) => {
    expect(describeTrigger(trigger)).toBe(label);
  });

  it("describeCron alone reads the same forms", () => {
    expect(describeCron(" 0 18 * * 0 ")).toBe("Weekly on Sunday at 18:00");
  });
});
