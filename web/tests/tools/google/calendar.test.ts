import { describe, expect, it } from "vitest";

import { addEvent } from "../../../../tools/standins/google/calendar";
import { findFreeSlots, parseAttendees } from "../../../src/tools/google";
import { useGoogleHarness } from "./harness";

const h = useGoogleHarness();
const day = (hm: string) => `2026-03-02T${hm}:00Z`;
const iso = (hm: string) => `2026-03-02T${hm}:00.000Z`;

describe("findFreeSlots", () => {
  it.each([
    ["overlapping busy intervals merge", "09:00", "17:00", [["10:00", "11:00"], ["10:30", "12:00"]], [["09:00", "10:00"], ["12:00", "17:00"]]],
    ["a gap exactly as long as the duration counts", "09:00", "10:00", [["09:30", "10:00"]], [["09:00", "09:30"]]],
    ["a shorter gap is no slot", "09:00", "10:00", [["09:00", "09:45"]], []],
    ["no busy time is one slot", "09:00", "10:00", [], [["09:00", "10:00"]]],
    ["busy time after the window does not stretch the last slot", "09:00", "10:00", [["11:00", "12:00"]], [["09:00", "10:00"]]],
    ["busy time ending before the window leaves the cursor", "09:00", "10:00", [["07:00", "08:00"]], [["09:00", "10:00"]]],
  ])("%s", (_name, from, to, busy, slots) => {
    const result = findFreeSlots(busy.map(([s, e]) => ({ start: day(s), end: day(e) })), day(from), day(to), 30);
    expect(result).toEqual(slots.map(([s, e]) => ({ start: iso(s), end: iso(e) })));
  });

  it("converts other zones to UTC text with milliseconds", () => {
    expect(findFreeSlots([], "2026-03-02T10:00:00+01:00", "2026-03-02T11:00:00+01:00", 30)).toEqual([{ start: iso("09:00"), end: iso("10:00") }]);
  });
});

describe("parseAttendees", () => {
  it.each([
    ["a@x.io, b@y.io; c@z.io", ["a@x.io", "b@y.io", "c@z.io"]],
    [["a@x.io", { email: "b@y.io" }, { email: "" }], ["a@x.io", "b@y.io"]],
    [42, []],
  ])("%j", (value, expected) => expect(parseAttendees(value)).toEqual(expected));
});

describe("google.calendar tools against the stand-in", () => {
  it("create_event invites three and notifies them", async () => {
    const result = await h.call("google.calendar.create_event", { summary: "Kickoff", start: day("09:00"), end: day("10:00"), attendees: "a@x.io, b@y.io; c@z.io" });
    expect(result.output).toBe('Naptár esemény létrehozva: "Kickoff" (3 meghívott). Read-back: megerősítve.');
    const post = h.sent("POST", "/calendar/v3/calendars/primary/events")[0];
    expect(post.url).toContain("sendUpdates=all");
    expect(JSON.parse(post.body).attendees).toEqual([{ email: "a@x.io" }, { email: "b@y.io" }, { email: "c@z.io" }]);
  });

  it("create_event without attendees sends the mode none", async () => {
    await h.call("google.calendar.create_event", { title: "Solo", start: day("09:00"), end: day("10:00") });
    expect(h.sent("POST", "/events")[0].url).toContain("sendUpdates=none");
  });

  it("update_event with an empty attendee list keeps the attendees and notifies nobody", async () => {
    const event = addEvent(h.google.state.calendar, "primary", { summary: "Old", start: { dateTime: day("09:00") }, end: { dateTime: day("10:00") }, attendees: [{ email: "a@x.io" }] });
    const result = await h.call("google.calendar.update_event", { eventId: event.id, summary: "New", attendees: [] });
    expect(result.output).toBe('Naptar esemeny modositva: "New". Read-back: megerositve.');
    expect(h.sent("PUT", event.id)[0].url).toContain("sendUpdates=none");
    expect(JSON.parse(h.sent("PUT", event.id)[0].body).attendees).toEqual([{ email: "a@x.io" }]);
  });

  it("delete_event is confirmed when the read-back shows it cancelled", async () => {
    const event = addEvent(h.google.state.calendar, "primary", { summary: "X", start: { dateTime: day("09:00") }, end: { dateTime: day("10:00") } });
    const result = await h.call("google.calendar.delete_event", { event_id: event.id });
    expect(result).toMatchObject({ success: true, output: `Naptar esemeny torolve (${event.id}). Read-back: torles megerositve.` });
    expect(h.sent("DELETE", event.id)[0].url).toContain("sendUpdates=all");
  });

  it("delete_event whose read-back still finds the event is delete_not_verified", async () => {
    const event = addEvent(h.google.state.calendar, "primary", { summary: "X", start: { dateTime: day("09:00") }, end: { dateTime: day("10:00") } });
    h.google.state.calendar.deleteIsIgnored = true;
    try {
      const result = await h.call("google.calendar.delete_event", { eventId: event.id });
      expect(result).toMatchObject({ success: false, output: "A torlest nem sikerult visszaigazolni.", error: "delete_not_verified", details: { verifiedDeleted: false } });
    } finally {
      h.google.state.calendar.deleteIsIgnored = false;
    }
  });

  it("a failed read-back after a delete is no confirmation", async () => {
    const event = addEvent(h.google.state.calendar, "primary", { summary: "X", start: { dateTime: day("09:00") }, end: { dateTime: day("10:00") } });
    h.google.state.disabled.clear();
    const original = globalThis.fetch;
    globalThis.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
      const response = await original(input, init);
      return (init?.method ?? "GET") === "GET" ? new Response("backend down", { status: 503 }) : response;
    }) as typeof fetch;
    try {
      const result = await h.call("google.calendar.delete_event", { eventId: event.id });
      expect(result.error).toBe("delete_not_verified");
    } finally {
      globalThis.fetch = original;
    }
  });

  it("find_free_slots reads the busy list of the calendar from freeBusy", async () => {
    addEvent(h.google.state.calendar, "primary", { summary: "B", start: { dateTime: day("10:00") }, end: { dateTime: day("11:00") } });
    const result = await h.call("google.calendar.find_free_slots", { calendar_id: "primary", time_min: day("09:00"), time_max: day("12:00"), duration_minutes: "x" });
    expect(JSON.parse(result.output).slots).toContainEqual({ start: iso("11:00"), end: iso("12:00") });
  });

  it("an event id goes into the path as one encoded segment", async () => {
    await h.call("google.calendar.delete_event", { eventId: "../../users/me" });
    expect(h.google.requests[0].url).toMatch(/\/events\/\.\.%2F\.\.%2Fusers%2Fme\?/);
  });
});
