// @vitest-environment node
import { describe, expect, it } from "vitest";

import { calculateNextRun, calculateSimpleCronNext, describeCron, describeTrigger, nextRunLabel } from "../../src/automations/triggers";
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
    { name: "a time the spring change skips runs once, when the clock jumps past it", cron: "30 2 * * *", from: "2026-03-28T12:00:00Z", next: "2026-03-29T01:00:00.000Z" },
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

describe("due times across daylight-saving changes", () => {
  const MINUTE = 60_000;
  const reader = new Map<string, Intl.DateTimeFormat>();
  /** The wall clock of an instant, read by Intl on its own: [date key, hour, minute]. */
  function wall(instant: number, zone: string): [string, number, number] {
    let f = reader.get(zone);
    if (!f) {
      f = new Intl.DateTimeFormat("en-CA", { timeZone: zone, hourCycle: "h23", year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit" });
      reader.set(zone, f);
    }
    const p = Object.fromEntries(f.formatToParts(new Date(instant)).map((x) => [x.type, x.value]));
    return [`${p.year}-${p.month}-${p.day}`, Number(p.hour), Number(p.minute)];
  }

  /** Every whole minute of the day before, the day of and the day after the change, with its wall clock. */
  function minutesAround(change: string, zone: string) {
    const at = Date.parse(change);
    const days = new Set([-1, 0, 1].map((d) => wall(at + d * 86_400_000, zone)[0]));
    const minutes: { instant: number; date: string; hour: number; minute: number }[] = [];
    for (let t = at - 60 * 3_600_000; t <= at + 60 * 3_600_000; t += MINUTE) {
      const [date, hour, minute] = wall(t, zone);
      if (days.has(date)) minutes.push({ instant: t, date, hour, minute });
    }
    return minutes;
  }

  /** The expected due instants: every real minute that reads right, or once a day for a fixed time. */
  function enumerate(minutes: ReturnType<typeof minutesAround>, rule: { everyMinutes: number } | { hour: number; minute: number }): string[] {
    if ("everyMinutes" in rule) return minutes.filter((m) => m.minute % rule.everyMinutes === 0).map((m) => new Date(m.instant).toISOString());
    const out: string[] = [];
    for (const date of new Set(minutes.map((m) => m.date))) {
      const day = minutes.filter((m) => m.date === date);
      const exact = day.find((m) => m.hour === rule.hour && m.minute === rule.minute);
      const after = day.find((m) => m.hour * 60 + m.minute > rule.hour * 60 + rule.minute);
      out.push(new Date((exact ?? after)!.instant).toISOString());
    }
    return out;
  }

  function chain(text: string, zone: string, minutes: ReturnType<typeof minutesAround>): string[] {
    const first = minutes[0].instant;
    const last = minutes[minutes.length - 1].instant;
    const out: string[] = [];
    let from = new Date(first - 1);
    for (;;) {
      const next = calculateSimpleCronNext(text, from, zone);
      if (!next || next.getTime() > last) return out;
      out.push(next.toISOString());
      from = next;
    }
  }

  // Budapest: 02:00 CET -> 03:00 CEST on 29 March, 03:00 CEST -> 02:00 CET on 25 October 2026 (02:30 is
  // skipped in spring and repeated in autumn). New York: 02:00 EST -> 03:00 EDT on 8 March (02:30 skipped),
  // 02:00 EDT -> 01:00 EST on 1 November 2026 (01:30 repeated).
  const changes = [
    { zone: "Europe/Budapest", change: "2026-03-29T01:00:00Z", fixedHours: [2] },
    { zone: "Europe/Budapest", change: "2026-10-25T01:00:00Z", fixedHours: [2] },
    { zone: "America/New_York", change: "2026-03-08T07:00:00Z", fixedHours: [1, 2] },
    { zone: "America/New_York", change: "2026-11-01T06:00:00Z", fixedHours: [1, 2] },
  ];
  const rows = changes.flatMap(({ zone, change, fixedHours }) => [
    { zone, change, cron: "0 * * * *", rule: { everyMinutes: 60 } },
    { zone, change, cron: "*/30 * * * *", rule: { everyMinutes: 30 } },
    ...fixedHours.map((hour) => ({ zone, change, cron: `30 ${hour} * * *`, rule: { hour, minute: 30 } })),
  ]);

  it.each(rows)("$zone around $change: $cron", ({ zone, change, cron: text, rule }) => {
    const minutes = minutesAround(change, zone);
    const expected = enumerate(minutes, rule);
    expect(chain(text, zone, minutes)).toEqual(expected);
  });

  it("starts the repeated hour again from inside its first pass", () => {
    // 02:40 CEST on 25 October; the clock goes back to 02:00 CET twenty minutes later.
    expect(calculateSimpleCronNext("0 * * * *", new Date("2026-10-25T00:40:00Z"), "Europe/Budapest")?.toISOString()).toBe("2026-10-25T01:00:00.000Z");
    expect(calculateSimpleCronNext("30 2 * * *", new Date("2026-10-25T00:40:00Z"), "Europe/Budapest")?.toISOString()).toBe("2026-10-26T01:30:00.000Z");
  });
});

describe("next run label", () => {
  it.each([
    { name: "an ordinary time has no offset", iso: "2026-10-24T00:30:00.000Z", offset: null },
    { name: "the first pass of a repeated hour", iso: "2026-10-25T00:30:00.000Z", offset: "UTC+02:00" },
    { name: "the second pass of a repeated hour", iso: "2026-10-25T01:30:00.000Z", offset: "UTC+01:00" },
  ])("$name", ({ iso, offset }) => {
    const label = nextRunLabel(iso, cron("30 2 * * *"));
    expect(label.startsWith(new Date(iso).toLocaleString(undefined, { timeZone: BUDAPEST }))).toBe(true);
    expect(label.endsWith(` (${offset})`)).toBe(offset !== null);
    if (offset) expect(label).toContain(offset);
  });

  it("shows a dash without a next run", () => {
    expect(nextRunLabel(undefined, cron("30 2 * * *"))).toBe("—");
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
