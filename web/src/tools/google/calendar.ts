/** The Calendar tools: calendars, events in a window, free slots, and event writes that notify attendees. */
import { toolFail, toolOk, type ConnectionTool, type ToolResult, type ToolSecrets } from "../frame";
import { argNumber, argText, GoogleApiError, googleApiBase, googleFetchJson, jsonText, pathId, mockOrGoogleCall, type ToolArgs } from "./common";

const API = "calendar";
const DAY_MS = 86_400_000;

export interface FreeSlot {
  start: string;
  end: string;
}

export interface BusyInterval {
  start: string;
  end: string;
}

interface CalendarEvent {
  id?: string;
  summary?: string;
  description?: string;
  location?: string;
  status?: string;
  htmlLink?: string;
  start?: { dateTime?: string; date?: string };
  end?: { dateTime?: string; date?: string };
  attendees?: Array<{ email?: string }>;
  [key: string]: unknown;
}

interface MockEvent {
  id: string;
  summary: string;
  start: string;
  end: string;
  attendees: string[];
  location?: string;
  description?: string;
}

const mockStore = new Map<string, MockEvent>();
export function resetCalendarMockStore(): void {
  mockStore.clear();
}

function ms(text: string): number {
  const value = Date.parse(text);
  if (Number.isNaN(value)) throw new Error(`invalid time: ${text}`);
  return value;
}

/** The gaps of at least the duration between the busy intervals inside the window, as UTC ISO texts. */
export function findFreeSlots(busy: readonly BusyInterval[], windowStart: string, windowEnd: string, durationMinutes: number): FreeSlot[] {
  const from = ms(windowStart);
  const to = ms(windowEnd);
  const duration = durationMinutes * 60_000;
  const intervals = busy
    .map((b) => ({ start: ms(b.start), end: ms(b.end) }))
    .sort((a, b) => a.start - b.start)
    .filter((b) => b.start < to);
  const slots: FreeSlot[] = [];
  let cursor = from;
  for (const interval of intervals) {
    if (interval.start - cursor >= duration) slots.push({ start: new Date(cursor).toISOString(), end: new Date(interval.start).toISOString() });
    cursor = Math.max(cursor, interval.end);
  }
  if (to - cursor >= duration) slots.push({ start: new Date(cursor).toISOString(), end: new Date(to).toISOString() });
  return slots;
}

/** Attendee e-mails from a list (texts or {email}) or a text split at commas, semicolons and blanks. */
export function parseAttendees(value: unknown): string[] {
  if (Array.isArray(value)) {
    return value
      .map((v) => (typeof v === "string" ? v : v && typeof v === "object" && "email" in v ? String((v as { email: unknown }).email ?? "") : ""))
      .filter((v) => v.length > 0);
  }
  if (typeof value === "string") return value.split(/[,;\s]+/).filter((v) => v.length > 0);
  return [];
}

const root = () => `${googleApiBase()}/calendar/v3`;
const enc = encodeURIComponent;
const calendarOf = (args: ToolArgs) => argText(args, ["calendar_id", "calendarId"]).trim() || "primary";
const eventIdOf = (args: ToolArgs) => argText(args, ["event_id", "eventId"]).trim();
const has = (args: ToolArgs, key: string) => args[key] !== undefined && args[key] !== null;
const eventsUrl = (cal: string) => `${root()}/calendars/${pathId(cal)}/events`;
const eventUrl = (cal: string, id: string) => `${eventsUrl(cal)}/${pathId(id)}`;

function windowOf(args: ToolArgs, back: number, ahead: number): { timeMin: string; timeMax: string } {
  const now = Date.now();
  return {
    timeMin: argText(args, ["time_min", "timeMin"]) || new Date(now - back).toISOString(),
    timeMax: argText(args, ["time_max", "timeMax"]) || new Date(now + ahead).toISOString(),
  };
}

export function eventView(event: CalendarEvent, withLocation = false): Record<string, unknown> {
  return {
    id: event.id,
    summary: event.summary,
    start: event.start?.dateTime ?? event.start?.date,
    end: event.end?.dateTime ?? event.end?.date,
    attendees: (event.attendees ?? []).map((a) => a.email),
    ...(withLocation ? { location: event.location } : {}),
  };
}

function calendarTool(
  name: string,
  description: string,
  risk: ConnectionTool["risk"],
  spec: { check?: (args: ToolArgs) => string | null; mock: (args: ToolArgs) => ToolResult; run: (args: ToolArgs, token: string) => Promise<ToolResult> },
): ConnectionTool {
  return {
    name,
    description,
    risk,
    async run(args: ToolArgs, secrets: ToolSecrets) {
      args = args ?? {};
      const missing = spec.check?.(args);
      if (missing) return toolFail(missing);
      return mockOrGoogleCall(args, secrets, () => spec.mock(args), (token) => spec.run(args, token));
    },
  };
}

const inWindow = (event: MockEvent, w: { timeMin: string; timeMax: string }) => event.start >= w.timeMin && event.start <= w.timeMax;

function newEventId(): string {
  let tail = "";
  while (tail.length < 6) tail += Math.random().toString(36).slice(2);
  return `evt-${Date.now()}-${tail.slice(0, 6)}`;
}

/** Only Calendar saying the event is gone (404/410) or cancelled confirms a delete. */
async function deletionConfirmed(token: string, cal: string, id: string): Promise<boolean> {
  try {
    const event = await googleFetchJson<CalendarEvent>(API, eventUrl(cal, id), token);
    return event.status === "cancelled";
  } catch (error) {
    return error instanceof GoogleApiError && (error.status === 404 || error.status === 410);
  }
}

export const GOOGLE_CALENDAR_TOOLS: ConnectionTool[] = [
  calendarTool("google.calendar.list_calendars", "List the user calendar list.", "external_read", {
    mock() {
      const result = { calendars: [{ id: "primary", summary: "Primary" }] };
      return toolOk(jsonText(result), result);
    },
    async run(_args, token) {
      const reply = await googleFetchJson<{ items?: Array<Record<string, unknown>> }>(API, `${root()}/users/me/calendarList`, token);
      const calendars = (reply.items ?? []).map((c) => ({ id: c.id, summary: c.summary, primary: c.primary, accessRole: c.accessRole }));
      return toolOk(jsonText({ calendars, count: calendars.length }), { calendars });
    },
  }),
  calendarTool("google.calendar.list_events", "List calendar events between time_min and time_max (ISO 8601).", "external_read", {
    mock(args) {
      const w = windowOf(args, 0, 7 * DAY_MS);
      const events = [...mockStore.values()].filter((e) => inWindow(e, w));
      return toolOk(jsonText({ events }), { events });
    },
    async run(args, token) {
      const w = windowOf(args, 0, 7 * DAY_MS);
      const reply = await googleFetchJson<{ items?: CalendarEvent[] }>(
        API,
        `${eventsUrl(calendarOf(args))}?singleEvents=true&orderBy=startTime&timeMin=${enc(w.timeMin)}&timeMax=${enc(w.timeMax)}`,
        token,
      );
      const events = (reply.items ?? []).map((e) => eventView(e));
      return toolOk(jsonText({ events, count: events.length }), { events });
    },
  }),
  calendarTool("google.calendar.search_events", "Search calendar events by text query between time_min and time_max.", "external_read", {
    mock(args) {
      const w = windowOf(args, 30 * DAY_MS, 30 * DAY_MS);
      const query = argText(args, ["query", "q"]).toLowerCase();
      const events = [...mockStore.values()].filter((e) => inWindow(e, w) && `${e.summary} ${e.description ?? ""}`.toLowerCase().includes(query));
      return toolOk(jsonText({ events, count: events.length }), { events });
    },
    async run(args, token) {
      const w = windowOf(args, 30 * DAY_MS, 30 * DAY_MS);
      const query = argText(args, ["query", "q"]);
      const reply = await googleFetchJson<{ items?: CalendarEvent[] }>(
        API,
        `${eventsUrl(calendarOf(args))}?singleEvents=true&orderBy=startTime&q=${enc(query)}&timeMin=${enc(w.timeMin)}&timeMax=${enc(w.timeMax)}`,
        token,
      );
      const events = (reply.items ?? []).map((e) => eventView(e, true));
      return toolOk(jsonText({ events, count: events.length }), { events });
    },
  }),
  calendarTool("google.calendar.find_free_slots", "Find free time windows of duration_minutes between time_min and time_max.", "external_read", {
    mock(args) {
      const w = windowOf(args, 0, 7 * DAY_MS);
      const slots = findFreeSlots([...mockStore.values()], w.timeMin, w.timeMax, argNumber(args, ["duration_minutes", "durationMinutes"], 30));
      return toolOk(jsonText({ slots }), { slots });
    },
    async run(args, token) {
      const w = windowOf(args, 0, 7 * DAY_MS);
      const cal = calendarOf(args);
      const reply = await googleFetchJson<{ calendars?: Record<string, { busy?: BusyInterval[] }> }>(API, `${root()}/freeBusy`, token, {
        method: "POST",
        body: JSON.stringify({ timeMin: w.timeMin, timeMax: w.timeMax, items: [{ id: cal }] }),
      });
      const busy = reply.calendars?.[cal]?.busy ?? [];
      const slots = findFreeSlots(busy, w.timeMin, w.timeMax, argNumber(args, ["duration_minutes", "durationMinutes"], 30));
      return toolOk(jsonText({ slots, count: slots.length }), { slots, busy });
    },
  }),
  calendarTool("google.calendar.create_event", "Create a calendar event. External send (may invite attendees): approval-gated.", "external_send", {
    check: (args) => (argText(args, ["start"]) && argText(args, ["end"]) ? null : "missing_start_or_end"),
    mock(args) {
      const event: MockEvent = {
        id: newEventId(),
        summary: argText(args, ["summary", "title"]) || "Event",
        start: argText(args, ["start"]),
        end: argText(args, ["end"]),
        attendees: parseAttendees(args.attendees),
        ...(has(args, "location") ? { location: argText(args, ["location"]) } : {}),
        ...(has(args, "description") ? { description: argText(args, ["description"]) } : {}),
      };
      mockStore.set(event.id, event);
      return toolOk(`Mock event created: ${event.id}`, { eventId: event.id, summary: event.summary, attendees: event.attendees, verified: true });
    },
    async run(args, token) {
      const cal = calendarOf(args);
      const summary = argText(args, ["summary", "title"]) || "Event";
      const attendees = parseAttendees(args.attendees);
      const body = {
        summary,
        ...(has(args, "description") ? { description: argText(args, ["description"]) } : {}),
        ...(has(args, "location") ? { location: argText(args, ["location"]) } : {}),
        start: { dateTime: argText(args, ["start"]) },
        end: { dateTime: argText(args, ["end"]) },
        ...(attendees.length ? { attendees: attendees.map((email) => ({ email })) } : {}),
      };
      const created = await googleFetchJson<CalendarEvent>(API, `${eventsUrl(cal)}?sendUpdates=${attendees.length ? "all" : "none"}`, token, {
        method: "POST",
        body: JSON.stringify(body),
      });
      let verified = false;
      if (created.id) verified = (await googleFetchJson<CalendarEvent>(API, eventUrl(cal, created.id), token)).summary === summary;
      const invited = attendees.length ? ` (${attendees.length} meghívott)` : "";
      return toolOk(`Naptár esemény létrehozva: "${summary}"${invited}. Read-back: ${verified ? "megerősítve" : "nem megerősíthető"}.`, {
        eventId: created.id,
        htmlLink: created.htmlLink,
        attendees,
        verified,
      });
    },
  }),
  calendarTool("google.calendar.update_event", "Update a calendar event. External send if attendees are present: approval-gated.", "external_send", {
    check: (args) => (eventIdOf(args) ? null : "missing_event_id"),
    mock(args) {
      const id = eventIdOf(args);
      const event = mockStore.get(id);
      if (!event) return toolFail("mock_event_not_found");
      const summary = argText(args, ["summary", "title"]);
      if (summary) event.summary = summary;
      if (has(args, "description")) event.description = argText(args, ["description"]);
      if (has(args, "location")) event.location = argText(args, ["location"]);
      if (has(args, "start")) event.start = argText(args, ["start"]);
      if (has(args, "end")) event.end = argText(args, ["end"]);
      const attendees = parseAttendees(args.attendees);
      if (attendees.length) event.attendees = attendees;
      return toolOk(`Mock event updated: ${id}`, { eventId: id, verified: true });
    },
    async run(args, token) {
      const cal = calendarOf(args);
      const id = eventIdOf(args);
      const event = await googleFetchJson<CalendarEvent>(API, eventUrl(cal, id), token);
      const attendees = parseAttendees(args.attendees);
      const summary = argText(args, ["summary", "title"]);
      const next: CalendarEvent = {
        ...event,
        ...(summary ? { summary } : {}),
        ...(has(args, "description") ? { description: argText(args, ["description"]) } : {}),
        ...(has(args, "location") ? { location: argText(args, ["location"]) } : {}),
        ...(has(args, "start") ? { start: { dateTime: argText(args, ["start"]) } } : {}),
        ...(has(args, "end") ? { end: { dateTime: argText(args, ["end"]) } } : {}),
        ...(attendees.length ? { attendees: attendees.map((email) => ({ email })) } : {}),
      };
      await googleFetchJson(API, `${eventUrl(cal, id)}?sendUpdates=${attendees.length ? "all" : "none"}`, token, { method: "PUT", body: JSON.stringify(next) });
      const back = await googleFetchJson<CalendarEvent>(API, eventUrl(cal, id), token);
      const verified = back.id === id;
      return toolOk(`Naptar esemeny modositva: "${back.summary ?? id}". Read-back: ${verified ? "megerositve" : "nem megerositheto"}.`, { eventId: id, verified });
    },
  }),
  calendarTool("google.calendar.delete_event", "Delete a calendar event. Destructive calendar write: approval-gated.", "destructive", {
    check: (args) => (eventIdOf(args) ? null : "missing_event_id"),
    mock(args) {
      const id = eventIdOf(args);
      const existed = mockStore.delete(id);
      if (existed) return toolOk(`Mock event deleted: ${id}`, { eventId: id, verifiedDeleted: true });
      return { success: false, output: "", error: "mock_event_not_found", details: { eventId: id, verifiedDeleted: false } };
    },
    async run(args, token) {
      const cal = calendarOf(args);
      const id = eventIdOf(args);
      await googleFetchJson(API, `${eventUrl(cal, id)}?sendUpdates=all`, token, { method: "DELETE" });
      const verifiedDeleted = await deletionConfirmed(token, cal, id);
      if (verifiedDeleted) return toolOk(`Naptar esemeny torolve (${id}). Read-back: torles megerositve.`, { eventId: id, verifiedDeleted });
      return { success: false, output: "A torlest nem sikerult visszaigazolni.", error: "delete_not_verified", details: { eventId: id, verifiedDeleted } };
    },
  }),
];
