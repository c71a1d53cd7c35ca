import DOMPurify from "dompurify";
import { useState } from "react";

import { ApprovalBroker } from "../agent/core/approvals";
import { copyTextToClipboard, openExternalUrl } from "../chat/open-url";
import { connectOAuthProvider } from "../connections/desktop-oauth";
import { useSignInSignal } from "../connections/use-sign-in";
import { createConnectionRegistry } from "../connections/registry";
import { markdownToEmailHtml } from "../tools/google/mail";
import { GOOGLE_PROVIDER, isGmailConnected, saveGmailDraft, sendGmailDraft, type EmailDraft, type EmailDraftStatus } from "./gmail";
import { EmailTemplatePicker } from "./EmailTemplatePicker";
import "./email.css";

export const EMAIL_STATUS_VIEW: Record<EmailDraftStatus, { label: string; colour: string }> = {
  local_draft: { label: "Helyi vázlat (Gmail nincs csatlakoztatva)", colour: "var(--text-hint)" },
  gmail_draft_created: { label: "Gmail piszkozat létrehozva", colour: "var(--accent)" },
  needs_review: { label: "Ellenőrzésre vár", colour: "var(--warning)" },
  approval_required: { label: "Jóváhagyásra vár", colour: "var(--warning)" },
  sending: { label: "Küldés folyamatban…", colour: "var(--accent)" },
  sent: { label: "Elküldve", colour: "var(--success, #34A853)" },
  failed: { label: "Hiba", colour: "var(--danger)" },
};

export function formatHungarianDateTime(value: string): string {
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return value;
  return date.toLocaleString("hu-HU", { dateStyle: "medium", timeStyle: "short" });
}

export function connectErrorText(error: string): string {
  if (error.includes("oauth_loopback_unavailable")) return "A csatlakozás a Varnok asztali appot igényli.";
  if (error.includes("oauth_cancelled")) return "A bejelentkezés megszakadt vagy lejárt.";
  if (error.includes("developer_setup_missing")) return "A Google OAuth alkalmazás nincs beállítva ezen a gépen (hiányzó Client ID).";
  if (error.includes("oauth_state_mismatch")) return "Biztonsági ellenőrzés sikertelen (state). Próbáld újra.";
  return `A csatlakozás nem sikerült: ${error}`;
}

export function draftPlainText(draft: Pick<EmailDraft, "to" | "cc" | "bcc" | "subject" | "body">): string {
  const lines = [`To: ${draft.to}`];
  if (draft.cc) lines.push(`Cc: ${draft.cc}`);
  if (draft.bcc) lines.push(`Bcc: ${draft.bcc}`);
  lines.push(`Subject: ${draft.subject}`, "", draft.body);
  return lines.join("\n");
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));
const now = () => new Date().toISOString();

interface PendingApproval {
  lines: string[];
  answer(approved: boolean): void;
}

export interface EmailDraftCardProps {
  draft: EmailDraft;
  userId?: string;
  onChange(draft: EmailDraft): void;
}

export function EmailDraftCard({ draft, userId, onChange }: EmailDraftCardProps) {
  const [busy, setBusy] = useState<"save" | "send" | null>(null);
  const [ccOpen, setCcOpen] = useState(() => Boolean(draft.cc || draft.bcc));
  const [preview, setPreview] = useState(true);
  const [connecting, setConnecting] = useState(false);
  const signInSignal = useSignInSignal();
  const [connectError, setConnectError] = useState("");
  const [testing, setTesting] = useState(false);
  const [testOutput, setTestOutput] = useState("");
  const [pending, setPending] = useState<PendingApproval | null>(null);

  const connected = draft.gmailConnected || (userId ? isGmailConnected(userId) : false);
  const sent = draft.status === "sent";
  const editable = draft.status !== "sending" && !sent;
  const sentAt = draft.sentAt ?? (sent ? draft.updatedAt : undefined);
  const sendCount = draft.sendCount ?? (sent ? 1 : 0);
  const status = EMAIL_STATUS_VIEW[draft.status] ?? EMAIL_STATUS_VIEW.failed;

  const edit = (field: "to" | "cc" | "bcc" | "subject" | "body", value: string) => onChange({ ...draft, [field]: value, updatedAt: now() });

  // The same gate as the agent's own sends: an external_send approval that "always" never covers.
  const approveSend = async (lines: string[]): Promise<boolean> => {
    const broker = new ApprovalBroker(
      () =>
        new Promise((resolve) =>
          setPending({
            lines,
            answer: (approved) => {
              setPending(null);
              resolve({ decision: approved ? "allow_once" : "deny" });
            },
          }),
        ),
      "deny",
      userId ? { userId } : undefined,
    );
    const answer = await broker.request({
      action: { action: "google.gmail.send", to: draft.to, subject: draft.subject },
      risk: "external_send",
      reason: lines.join("\n"),
      argsSummary: `To: ${draft.to}; Subject: ${draft.subject}`,
    });
    return answer.approved;
  };

  const save = async () => {
    if (!userId || busy || sent) return;
    if (!connected) {
      onChange({ ...draft, status: "local_draft", gmailConnected: false, updatedAt: now() });
      return;
    }
    setBusy("save");
    try {
      const reviewing: EmailDraft = { ...draft, status: "needs_review", updatedAt: now() };
      onChange(reviewing);
      onChange(await saveGmailDraft(userId, reviewing));
    } finally {
      setBusy(null);
    }
  };

  const send = async () => {
    if (!userId || busy || sent) return;
    if (!connected) {
      onChange({ ...draft, status: "local_draft", updatedAt: now() });
      return;
    }
    setBusy("send");
    try {
      if (!(await approveSend(["Biztosan elküldöd ezt az emailt?", "", `Címzett: ${draft.to}`, `Tárgy: ${draft.subject}`]))) return;
      let current: EmailDraft = { ...draft, status: "sending", updatedAt: now() };
      onChange(current);
      // The Gmail draft gets the fields as shown first: an edit after the last save is what goes out.
      current = await saveGmailDraft(userId, current);
      if (current.status === "failed") {
        onChange(current);
        return;
      }
      onChange(await sendGmailDraft(userId, current));
    } finally {
      setBusy(null);
    }
  };

  const resend = async () => {
    if (!userId || busy) return;
    if (!connected) {
      onChange({ ...draft, error: "Az újraküldéshez előbb csatlakoztatni kell a Gmailt." });
      return;
    }
    setBusy("send");
    try {
      const lines = ["Ezt az emailt már elküldtük.", "", "Biztosan elküldöd újra másolatként?", `Címzett: ${draft.to}`, `Tárgy: ${draft.subject}`];
      if (!(await approveSend(lines))) return;
      const { gmailDraftId: _d, gmailMessageId: _m, webUrl: _w, ...copy } = draft;
      const result = await sendGmailDraft(userId, copy);
      if (result.status === "sent") onChange({ ...result, id: draft.id });
      else onChange({ ...draft, error: `Az újraküldés nem sikerült: ${result.error || "ismeretlen Gmail hiba"}`, updatedAt: now() });
    } finally {
      setBusy(null);
    }
  };

  const connect = async () => {
    if (!userId || connecting) return;
    setConnecting(true);
    setConnectError("");
    try {
      await connectOAuthProvider(GOOGLE_PROVIDER, { userId }, { signal: signInSignal() });
    } catch (error) {
      setConnectError(connectErrorText(errorText(error)));
      setConnecting(false);
      return;
    }
    setConnecting(false);
    setBusy("save");
    try {
      onChange(await saveGmailDraft(userId, { ...draft, gmailConnected: true }));
    } finally {
      setBusy(null);
    }
  };

  const test = async () => {
    if (!userId || testing) return;
    setTesting(true);
    try {
      const result = await createConnectionRegistry(userId).call(GOOGLE_PROVIDER, "google.test_connection", {});
      setTestOutput(result.success ? result.output || "A kapcsolat rendben." : result.error || "Ismeretlen hiba.");
    } catch (error) {
      setTestOutput(`A teszt nem futott le: ${errorText(error)}`);
    } finally {
      setTesting(false);
    }
  };

  const field = (name: "to" | "cc" | "bcc" | "subject", label: string, placeholder?: string) => (
    <label className="email-card__field">
      <span className="email-card__label">{label}</span>
      <input className="email-field" value={draft[name] ?? ""} placeholder={placeholder} disabled={!editable} onChange={(e) => edit(name, e.target.value)} />
    </label>
  );

  return (
    <div className="email-card" data-testid="email-draft-card" data-status={draft.status}>
      <div className="email-card__header">
        <span className="email-card__title">✉️ Email</span>
        <span className="email-card__status" style={{ color: status.colour }}>
          <span className="email-card__dot" style={{ background: status.colour }} />
          {status.label}
        </span>
      </div>
      {field("to", "Címzett", "pelda@ceg.hu")}
      {!ccOpen && editable && (
        <button type="button" className="email-link-button" onClick={() => setCcOpen(true)}>
          + Cc / Bcc
        </button>
      )}
      {ccOpen && (
        <div className="email-card__row">
          {field("cc", "Cc")}
          {field("bcc", "Bcc")}
        </div>
      )}
      {field("subject", "Tárgy")}
      <div className="email-card__field">
        <div className="email-card__label-row">
          <span className="email-card__label">Szöveg</span>
          {editable && (
            <EmailTemplatePicker
              userId={userId}
              subject={draft.subject}
              body={draft.body}
              disabled={!editable}
              onApply={(filled) => onChange({ ...draft, ...filled, updatedAt: now() })}
            />
          )}
          <span className="email-card__switch">
            <button type="button" className={preview ? "is-on" : ""} onClick={() => setPreview(true)}>
              Előnézet
            </button>
            <button type="button" className={preview ? "" : "is-on"} onClick={() => setPreview(false)}>
              Forrás
            </button>
          </span>
        </div>
        {preview ? (
          <div className="email-card__preview" dangerouslySetInnerHTML={{ __html: DOMPurify.sanitize(markdownToEmailHtml(draft.body)) }} />
        ) : (
          <textarea
            className="email-field email-card__source"
            value={draft.body}
            placeholder="Markdown: **félkövér**, ## címsor, - felsorolás…"
            disabled={!editable}
            onChange={(e) => edit("body", e.target.value)}
          />
        )}
      </div>
      {draft.sources?.length > 0 && (
        <div className="email-card__sources">
          <span>Forrás:</span>
          {draft.sources.map((source, i) => {
            const kind = (source.kind ?? "").toLowerCase();
            const icon = kind.includes("sheet") ? "📊" : kind.includes("slide") ? "📑" : "📄";
            return <span key={i} className="email-card__source-pill">{`${icon} ${source.label}`}</span>;
          })}
        </div>
      )}
      {draft.error && <div className="email-card__error">{draft.error}</div>}
      {sent && (
        <div className="email-card__sent">
          <div>Email elküldve.</div>
          <div>{`A levelet már elküldtük a címzettnek${sentAt ? ` (${formatHungarianDateTime(sentAt)})` : ""}.`}</div>
          {draft.gmailMessageId && <div>{`Gmail message id: ${draft.gmailMessageId}`}</div>}
          {sendCount > 1 && <div>{`Összesen ${sendCount} alkalommal elküldve.`}</div>}
        </div>
      )}
      {!connected && !sent && (
        <div className="email-card__note">
          A Gmail még nincs csatlakoztatva. Csatlakoztasd egy kattintással lent — utána a piszkozat azonnal létrejön a Gmail-fiókodban, és küldhető.
        </div>
      )}
      {connectError && <div className="email-card__error">{connectError}</div>}
      {testOutput && <div className="email-card__test">{testOutput}</div>}
      {pending && (
        <div className="email-card__approval" role="alertdialog" data-testid="email-send-approval">
          <div className="email-card__approval-text">{pending.lines.join("\n")}</div>
          <div className="email-card__buttons">
            <button type="button" className="email-button" onClick={() => pending.answer(false)}>
              Mégse
            </button>
            <button type="button" className="email-button email-button--primary" onClick={() => pending.answer(true)}>
              Jóváhagyás
            </button>
          </div>
        </div>
      )}
      <div className="email-card__buttons">
        {sent ? (
          <button type="button" className="email-button email-button--primary" disabled={!userId || busy !== null || !connected} onClick={() => void resend()}>
            {busy === "send" ? "Újraküldés..." : "Újraküldés másolatként"}
          </button>
        ) : connected ? (
          <>
            <button type="button" className="email-button" disabled={!editable || busy !== null} onClick={() => void save()}>
              {busy === "save" ? "Mentés…" : draft.status === "gmail_draft_created" ? "Piszkozat frissítése" : "Gmail piszkozat mentése"}
            </button>
            <button type="button" className="email-button email-button--primary" disabled={!editable || busy !== null} onClick={() => void send()}>
              {busy === "send" ? "Küldés…" : "Küldés"}
            </button>
          </>
        ) : (
          <button type="button" className="email-button email-button--primary" disabled={!userId || connecting || busy !== null} onClick={() => void connect()}>
            {connecting ? "Csatlakozás…" : busy === "save" ? "Piszkozat mentése…" : "Gmail csatlakoztatása"}
          </button>
        )}
        <button type="button" className="email-button" onClick={() => void copyTextToClipboard(draftPlainText(draft))}>
          Másolás
        </button>
        <button type="button" className="email-button" disabled={!userId || testing} onClick={() => void test()}>
          {testing ? "Tesztelés…" : "Kapcsolat tesztelése"}
        </button>
        {draft.webUrl && (
          <a
            className="email-button"
            href={draft.webUrl}
            target="_blank"
            rel="noreferrer noopener"
            onClick={(e) => {
              e.preventDefault();
              void openExternalUrl(draft.webUrl!);
            }}
          >
            Megnyitás Gmailben
          </a>
        )}
      </div>
    </div>
  );
}
