import { useState, type ReactNode } from "react";

import { createConnectionRegistry } from "../../connections/registry";
import { Icon } from "../../ui/Icon";
import { openExternalUrl } from "../open-url";
import { httpsUrl, parseCardJson, textField } from "./format";
import "./cards.css";

/** Runs one Google Workspace tool for the user; resolves to its output text, rejects with the error line. */
export async function callGoogleTool(userId: string | undefined, tool: string, args: Record<string, unknown>, noUser: string, fallback: string): Promise<string> {
  if (!userId) throw new Error(noUser);
  const result = await createConnectionRegistry(userId).call("google-workspace", tool, args);
  if (!result.success) throw new Error(result.error || result.output || fallback);
  return result.output ?? "";
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** True when the first at sign is followed by an address character (a name alone is no new recipient). */
export function looksLikeNewRecipient(to: string): boolean {
  const at = to.indexOf("@");
  if (at < 0) return false;
  const next = to.charAt(at + 1);
  return next !== "" && !/[>,;\s]/.test(next);
}

function statusColour(status: string, success: string): string {
  if (status === success) return "var(--success)";
  if (status === "failed") return "var(--danger)";
  return "var(--text-muted)";
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="message-card__field">
      <span className="message-card__label">{label}</span>
      {children}
    </label>
  );
}

type EmailStatus = "draft" | "saving" | "sending" | "sent" | "failed";

export function EmailCard({ raw, userId }: { raw: string; userId?: string }) {
  const [card] = useState(() => parseCardJson(raw));
  const [to, setTo] = useState(() => textField(card.to));
  const [cc, setCc] = useState(() => textField(card.cc));
  const [bcc, setBcc] = useState(() => textField(card.bcc));
  const [subject, setSubject] = useState(() => textField(card.subject));
  const [body, setBody] = useState(() => textField(card.body));
  const [ccOpen, setCcOpen] = useState(() => Boolean(textField(card.cc) || textField(card.bcc)));
  const [status, setStatus] = useState<EmailStatus>("draft");
  const [message, setMessage] = useState("");
  const disabled = status === "saving" || status === "sending" || status === "sent";
  const attachments = Array.isArray(card.attachments) ? (card.attachments as Record<string, unknown>[]) : [];
  const args = () => ({ to, cc, bcc, subject, body, threadId: card.threadId });

  const run = async (tool: string, busy: EmailStatus, done: EmailStatus, fallback: () => string) => {
    setStatus(busy);
    setMessage("");
    try {
      const output = await callGoogleTool(userId, tool, args(), "Google operation needs a signed-in user.", "Google operation failed.");
      setStatus(done);
      setMessage(output || fallback());
    } catch (error) {
      setStatus("failed");
      setMessage(errorText(error));
    }
  };

  return (
    <div className="message-card" data-testid="email-card">
      <div className="message-card__header">
        <Icon name="mail" size={16} />
        <span className="message-card__title">Email</span>
        {looksLikeNewRecipient(to) && <span className="message-card__pill">New recipient</span>}
        <span className="message-card__status" style={{ color: statusColour(status, "sent") }}>
          {status}
        </span>
      </div>
      <Field label="To">
        <input className="message-card__input" value={to} disabled={disabled} onChange={(e) => setTo(e.target.value)} />
      </Field>
      {ccOpen ? (
        <div className="message-card__row">
          <Field label="CC">
            <input className="message-card__input" value={cc} disabled={disabled} onChange={(e) => setCc(e.target.value)} />
          </Field>
          <Field label="BCC">
            <input className="message-card__input" value={bcc} disabled={disabled} onChange={(e) => setBcc(e.target.value)} />
          </Field>
        </div>
      ) : (
        <button type="button" className="card-link" disabled={disabled} onClick={() => setCcOpen(true)}>
          CC/BCC
        </button>
      )}
      <Field label="Subject">
        <input className="message-card__input" value={subject} disabled={disabled} onChange={(e) => setSubject(e.target.value)} />
      </Field>
      <Field label="Body">
        <textarea className="message-card__input message-card__body" value={body} disabled={disabled} onChange={(e) => setBody(e.target.value)} />
      </Field>
      {attachments.length > 0 && (
        <div className="message-card__attachments">
          <span className="message-card__label">Attached items</span>
          {attachments.map((item, i) => {
            const url = httpsUrl(item?.url);
            const label = `${textField(item?.label) || textField(item?.url) || "Drive item"} (${textField(item?.mode) || "link"})`;
            return url ? (
              <button key={i} type="button" className="card-link" onClick={() => void openExternalUrl(url)}>
                {label}
              </button>
            ) : (
              <span key={i} className="card-link card-link--inert">
                {label}
              </span>
            );
          })}
        </div>
      )}
      {message && <div className={status === "failed" ? "message-card__error" : "message-card__message"}>{message}</div>}
      <div className="message-card__buttons">
        {status === "failed" && (
          <button type="button" className="card-button" onClick={() => setStatus("draft")}>
            Edit
          </button>
        )}
        <button type="button" className="card-button" disabled={disabled || !to.trim()} onClick={() => void run("google.gmail.create_draft", "saving", "draft", () => "Draft saved.")}>
          Save draft
        </button>
        <button
          type="button"
          className="card-button card-button--primary"
          disabled={disabled || !to.trim()}
          onClick={() => void run("google.gmail.send", "sending", "sent", () => `Sent at ${new Date().toLocaleString()}.`)}
        >
          {status === "sending" ? "Sending..." : "Send"}
        </button>
      </div>
    </div>
  );
}

type CalendarStatus = "draft" | "creating" | "created" | "failed";

export function CalendarEventCard({ raw, userId }: { raw: string; userId?: string }) {
  const [card] = useState(() => parseCardJson(raw));
  const [title, setTitle] = useState(() => textField(card.summary));
  const [start, setStart] = useState(() => textField(card.start));
  const [end, setEnd] = useState(() => textField(card.end));
  const [location, setLocation] = useState(() => textField(card.location));
  const [guests, setGuests] = useState(() =>
    Array.isArray(card.attendees) ? card.attendees.map(textField).filter(Boolean).join(", ") : textField(card.attendees),
  );
  const [description, setDescription] = useState(() => textField(card.description));
  const [status, setStatus] = useState<CalendarStatus>("draft");
  const [message, setMessage] = useState("");
  const disabled = status === "creating" || status === "created";

  const create = async () => {
    setStatus("creating");
    setMessage("");
    try {
      const output = await callGoogleTool(
        userId,
        "google.calendar.create_event",
        { calendarId: textField(card.calendarId) || "primary", summary: title, start, end, location, description, attendees: guests },
        "Google Calendar operation needs a signed-in user.",
        "Calendar operation failed.",
      );
      setStatus("created");
      setMessage(output || "Event created and verified.");
    } catch (error) {
      setStatus("failed");
      setMessage(errorText(error));
    }
  };

  const input = (value: string, set: (v: string) => void) => (
    <input className="message-card__input" value={value} disabled={disabled} onChange={(e) => set(e.target.value)} />
  );
  return (
    <div className="message-card" data-testid="calendar-event-card">
      <div className="message-card__header">
        <Icon name="calendar" size={16} />
        <span className="message-card__title">Calendar event</span>
        <span className="message-card__status" style={{ color: statusColour(status, "created") }}>
          {status}
        </span>
      </div>
      <Field label="Title">{input(title, setTitle)}</Field>
      <div className="message-card__row">
        <Field label="Start">{input(start, setStart)}</Field>
        <Field label="End">{input(end, setEnd)}</Field>
      </div>
      <Field label="Location">{input(location, setLocation)}</Field>
      <Field label="Guests">{input(guests, setGuests)}</Field>
      <Field label="Description">
        <textarea className="message-card__input" value={description} disabled={disabled} onChange={(e) => setDescription(e.target.value)} />
      </Field>
      {message && <div className={status === "failed" ? "message-card__error" : "message-card__message"}>{message}</div>}
      <div className="message-card__buttons">
        {status === "failed" && (
          <button type="button" className="card-button" onClick={() => setStatus("draft")}>
            Edit
          </button>
        )}
        <button
          type="button"
          className="card-button card-button--primary"
          disabled={disabled || !title.trim() || !start.trim() || !end.trim()}
          onClick={() => void create()}
        >
          {status === "creating" ? "Creating..." : "Create"}
        </button>
      </div>
    </div>
  );
}
