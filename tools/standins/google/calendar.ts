// Google Calendar API v3 (/calendar/v3): the user's calendar list.
import { segmentsAfter, type StandinReply, type StandinRequest } from "./http.js";

export interface CalendarEntry {
  id: string;
  summary: string;
  primary?: boolean;
  accessRole: string;
}

export interface CalendarState {
  calendars: CalendarEntry[];
}

export function newCalendarState(email: string): CalendarState {
  return { calendars: [{ id: email, summary: email, primary: true, accessRole: "owner" }] };
}

export function handleCalendar(req: StandinRequest, state: CalendarState): StandinReply | null {
  const seg = segmentsAfter(req.path, "/calendar/v3");
  if (!seg) return null;
  if (req.method === "GET" && seg.join("/") === "users/me/calendarList") {
    const max = Number(req.query.get("maxResults") ?? 0) || state.calendars.length;
    return { status: 200, body: { kind: "calendar#calendarList", etag: '"p1"', items: state.calendars.slice(0, max).map((c) => ({ kind: "calendar#calendarListEntry", ...c })) } };
  }
  return null;
}
