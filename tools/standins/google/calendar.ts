// Google Calendar API v3 (/calendar/v3): the calendar list, events with notifications, and free/busy.
import { badRequest, googleError, newId, notFound, segmentsAfter, type StandinReply, type StandinRequest } from "./http.js";

export interface CalendarEntry {
  id: string;
  summary: string;
  primary?: boolean;
  accessRole: string;
}

export interface StandinEvent {
  id: string;
  status: "confirmed" | "cancelled";
  summary?: string;
  description?: string;
  location?: string;
  start: { dateTime?: string; date?: string };
  end: { dateTime?: string; date?: string };
  attendees?: Array<{ email: string }>;
  [key: string]: unknown;
}

export interface CalendarState {
  calendars: CalendarEntry[];
  /** Calendar id → event id → event. */
  events: Map<string, Map<string, StandinEvent>>;
  /** The sendUpdates mode of every write, in order. */
  notifications: Array<{ method: string; eventId: string; sendUpdates: string | null }>;
  /** A delete answers 204 but leaves the event in place (a lagging replica). */
  deleteIsIgnored?: boolean;
}

export function newCalendarState(email: string): CalendarState {
  return { calendars: [{ id: email, summary: email, primary: true, accessRole: "owner" }], events: new Map(), notifications: [] };
}

function calendarEvents(state: CalendarState, id: string): Map<string, StandinEvent> | null {
  const real = id === "primary" ? state.calendars.find((c) => c.primary)?.id : state.calendars.find((c) => c.id === id)?.id;
  if (!real) return null;
  let events = state.events.get(real);
  if (!events) state.events.set(real, (events = new Map()));
  return events;
}

export function addEvent(state: CalendarState, calendarId: string, event: Omit<StandinEvent, "id" | "status"> & { id?: string }): StandinEvent {
  const stored = { ...event, id: event.id ?? newId(), status: "confirmed" } as StandinEvent;
  calendarEvents(state, calendarId)!.set(stored.id, stored);
  return stored;
}

const timeOf = (t: { dateTime?: string; date?: string } | undefined) => Date.parse(t?.dateTime ?? t?.date ?? "");

function validTimes(body: Record<string, unknown>): boolean {
  const start = timeOf(body.start as StandinEvent["start"]);
  const end = timeOf(body.end as StandinEvent["end"]);
  return Number.isFinite(start) && Number.isFinite(end) && end >= start;
}

const withLink = (e: StandinEvent) => ({ kind: "calendar#event", htmlLink: `https://www.google.com/calendar/event?eid=${e.id}`, ...e });

export function handleCalendar(req: StandinRequest, state: CalendarState): StandinReply | null {
  const seg = segmentsAfter(req.path, "/calendar/v3");
  if (!seg) return null;
  if (req.method === "GET" && seg.join("/") === "users/me/calendarList") {
    const max = Number(req.query.get("maxResults") ?? 0) || state.calendars.length;
    return { status: 200, body: { kind: "calendar#calendarList", etag: '"p1"', items: state.calendars.slice(0, max).map((c) => ({ kind: "calendar#calendarListEntry", ...c })) } };
  }
  if (req.method === "POST" && seg.join("/") === "freeBusy") {
    const body = req.json();
    const from = Date.parse(String(body.timeMin ?? ""));
    const to = Date.parse(String(body.timeMax ?? ""));
    if (!Number.isFinite(from) || !Number.isFinite(to)) return badRequest("Bad Request");
    const calendars: Record<string, unknown> = {};
    for (const item of (Array.isArray(body.items) ? body.items : []) as Array<{ id?: string }>) {
      const events = calendarEvents(state, String(item.id ?? ""));
      if (!events) {
        calendars[String(item.id)] = { errors: [{ domain: "global", reason: "notFound" }], busy: [] };
        continue;
      }
      const busy = [...events.values()]
        .filter((e) => e.status === "confirmed" && timeOf(e.end) > from && timeOf(e.start) < to)
        .map((e) => ({ start: new Date(timeOf(e.start)).toISOString(), end: new Date(timeOf(e.end)).toISOString() }));
      calendars[String(item.id)] = { busy };
    }
    return { status: 200, body: { kind: "calendar#freeBusy", timeMin: body.timeMin, timeMax: body.timeMax, calendars } };
  }
  if (seg[0] !== "calendars" || seg[2] !== "events" || !seg[1]) return notFound();
  const events = calendarEvents(state, seg[1]);
  if (!events) return notFound();
  if (seg.length === 3 && req.method === "GET") {
    const from = Date.parse(req.query.get("timeMin") ?? "");
    const to = Date.parse(req.query.get("timeMax") ?? "");
    const q = (req.query.get("q") ?? "").toLowerCase();
    const items = [...events.values()]
      .filter((e) => e.status === "confirmed")
      .filter((e) => (!Number.isFinite(from) || timeOf(e.end) > from) && (!Number.isFinite(to) || timeOf(e.start) < to))
      .filter((e) => !q || `${e.summary ?? ""} ${e.description ?? ""} ${e.location ?? ""}`.toLowerCase().includes(q))
      .sort((a, b) => timeOf(a.start) - timeOf(b.start));
    return { status: 200, body: { kind: "calendar#events", items: items.map(withLink) } };
  }
  if (seg.length === 3 && req.method === "POST") {
    const body = req.json();
    if (!validTimes(body)) return badRequest("Invalid start or end time.");
    const event = addEvent(state, seg[1], body as StandinEvent);
    state.notifications.push({ method: "POST", eventId: event.id, sendUpdates: req.query.get("sendUpdates") });
    return { status: 200, body: withLink(event) };
  }
  if (seg.length !== 4) return notFound();
  const event = events.get(seg[3]);
  if (!event) return notFound();
  if (req.method === "GET") return { status: 200, body: withLink(event) };
  if (event.status === "cancelled") return googleError(410, "Resource has been deleted");
  if (req.method === "PUT") {
    const body = req.json();
    if (!validTimes(body)) return badRequest("Invalid start or end time.");
    events.set(event.id, { ...(body as StandinEvent), id: event.id, status: "confirmed" });
    state.notifications.push({ method: "PUT", eventId: event.id, sendUpdates: req.query.get("sendUpdates") });
    return { status: 200, body: withLink(events.get(event.id)!) };
  }
  if (req.method === "DELETE") {
    state.notifications.push({ method: "DELETE", eventId: event.id, sendUpdates: req.query.get("sendUpdates") });
    if (!state.deleteIsIgnored) event.status = "cancelled";
    return { status: 204 };
  }
  return notFound();
}
