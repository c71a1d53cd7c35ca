/** The "email" route: a small Gmail client over the Google Workspace tools, with AI triage of the inbox. */
import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { ApprovalBroker } from "../../agent/core/approvals";
import { MODEL_TIERS } from "../../agent/models";
import { newEmailDraftId } from "../../agent/tools/artifacts";
import { completeOnce } from "../../agent/transport";
import { connectOAuthProvider } from "../../connections/desktop-oauth";
import { useSignInSignal } from "../../connections/use-sign-in";
import { createConnectionRegistry, providerRuntimeState } from "../../connections/registry";
import { PageBody, PageHeader, ghostButtonStyle, inputStyle, primaryButtonStyle } from "../../frame/PageKit";
import { WindowedList } from "../../tasks/WindowedList";
import { Icon } from "../../ui/Icon";
import { EmailDraftCard } from "../EmailDraftCard";
import { GOOGLE_PROVIDER, type EmailDraft } from "../gmail";
import {
  FOLDERS,
  NO_SUBJECT,
  appliedText,
  applySuggestedLabels,
  callGmail,
  draftIdOf,
  failureText,
  labelQuery,
  mailsOf,
  senderName,
  triageInbox,
  triagedText,
  userLabels,
  type CompleteFn,
  type EmailTriageItem,
  type GmailLabel,
  type MailSummary,
  type Registry,
} from "./mailbox";
import "./email-page.css";

export const EMAIL_SUBTITLE_CONNECTED = "A bekötött Google-fiók levelezése — keresés, rendezés, válasz, küldés.";
export const EMAIL_SUBTITLE_DISCONNECTED = "Kösd be a Gmail-fiókodat a levelek kereséséhez, olvasásához és küldéséhez.";
export const REPLY_DRAFT_ID_UNKNOWN = "A válasz piszkozat azonosítója nem ismert, ezért nem küldtem el semmit.";
export const REPLY_SEND_DECLINED = "A küldést nem hagytad jóvá; a válasz piszkozatként a Gmailben maradt.";

const SEARCH_MAX = 30;
const SHOWN_LABELS = 8;
const SHOWN_TRIAGE = 8;
/** A message row: sender, subject and one line of summary, plus the gap below it. */
const MAIL_ROW = 74;

const PRIORITY_COLOUR = { high: "var(--danger)", medium: "var(--warning)", low: "var(--text-hint)" } as const;

export function emailConnectErrorText(message: string): string {
  if (message.includes("oauth_loopback_unavailable")) return "A csatlakozás a Varnok asztali appot igényli.";
  if (message.includes("oauth_cancelled")) return "A bejelentkezés megszakadt vagy lejárt.";
  if (message.includes("developer_setup_missing")) return "A Google OAuth alkalmazás nincs beállítva (hiányzó Client ID).";
  return `A csatlakozás nem sikerült: ${message}`;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

const defaultComplete: CompleteFn = async (system, user) =>
  (
    await completeOnce(
      [
        { role: "system", content: system },
        { role: "user", content: user },
      ],
      MODEL_TIERS[0]!.openrouter_id,
    )
  ).content;

interface ThreadMessage {
  id?: string;
  from?: string;
  date?: string;
  subject?: string;
  body?: string;
}

interface PendingSend {
  lines: string[];
  answer(approved: boolean): void;
}

export interface EmailPageProps {
  userId: string | null;
  projectId?: string | null;
  /** For tests: the registry and the model call the page uses. */
  registry?: Registry;
  complete?: CompleteFn;
}

export function EmailPage({ userId, projectId, registry: givenRegistry, complete = defaultComplete }: EmailPageProps) {
  const registry = useMemo<Registry>(() => givenRegistry ?? createConnectionRegistry(userId, projectId ?? null), [givenRegistry, userId, projectId]);
  // The same user and project the registry's calls resolve their credentials for.
  const [connected, setConnected] = useState(
    () => Boolean(givenRegistry) || providerRuntimeState(GOOGLE_PROVIDER, { userId: userId || "local", ...(projectId ? { workspaceId: projectId } : {}) }) === "connected",
  );
  const [connecting, setConnecting] = useState(false);
  const signInSignal = useSignInSignal();
  const [connectError, setConnectError] = useState("");

  const [query, setQuery] = useState("in:inbox");
  const [folder, setFolder] = useState<string | null>("inbox");
  const [label, setLabel] = useState<string | null>(null);
  const [searching, setSearching] = useState(false);
  const [searchError, setSearchError] = useState("");
  const [mails, setMails] = useState<MailSummary[]>([]);
  const [labels, setLabels] = useState<GmailLabel[]>([]);

  const [triage, setTriage] = useState<EmailTriageItem[]>([]);
  const [triageMessage, setTriageMessage] = useState("");
  const [triaging, setTriaging] = useState(false);
  const [applying, setApplying] = useState(false);

  const [openId, setOpenId] = useState<string | null>(null);
  const [thread, setThread] = useState<ThreadMessage[]>([]);
  const [threadLoading, setThreadLoading] = useState(false);
  const [reply, setReply] = useState("");
  const [sending, setSending] = useState(false);
  const [status, setStatus] = useState("");
  const [pendingSend, setPendingSend] = useState<PendingSend | null>(null);

  const [newMail, setNewMail] = useState<EmailDraft | null>(null);
  const searchRun = useRef(0);

  const search = useCallback(
    async (text: string) => {
      const mine = ++searchRun.current;
      setSearching(true);
      setSearchError("");
      const result = await callGmail(registry, "google.gmail.search", { query: text, max_results: SEARCH_MAX });
      if (mine !== searchRun.current) return;
      setSearching(false);
      if (!result.success) {
        setSearchError(failureText(result, "A keresés nem sikerült."));
        setMails([]);
        return;
      }
      setMails(mailsOf(result.details));
    },
    [registry],
  );

  const loadLabels = useCallback(async () => {
    const result = await callGmail(registry, "google.gmail.list_labels", {});
    if (result.success) setLabels(userLabels(result.details?.labels));
  }, [registry]);

  useEffect(() => {
    if (!connected) return;
    void search("in:inbox");
    void loadLabels();
    // The first search only; later ones come from the controls.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [connected, registry]);

  const runQuery = (text: string, chosenFolder: string | null, chosenLabel: string | null) => {
    setQuery(text);
    setFolder(chosenFolder);
    setLabel(chosenLabel);
    void search(text);
  };

  const connect = async () => {
    if (!userId || connecting) return;
    setConnecting(true);
    setConnectError("");
    try {
      await connectOAuthProvider(GOOGLE_PROVIDER, { userId, ...(projectId ? { workspaceId: projectId } : {}) }, { signal: signInSignal() });
      setConnected(true);
    } catch (error) {
      setConnectError(emailConnectErrorText(errorText(error)));
    } finally {
      setConnecting(false);
    }
  };

  const openMail = async (id: string) => {
    setOpenId(id);
    setThread([]);
    setReply("");
    setStatus("");
    setThreadLoading(true);
    const result = await callGmail(registry, "google.gmail.read_thread", { messageId: id });
    setThreadLoading(false);
    if (result.success) setThread(mailsOf(result.details) as ThreadMessage[]);
    else setStatus(failureText(result, "A szál betöltése nem sikerült."));
  };

  const askSend = (lines: string[]): Promise<boolean> => {
    const broker = new ApprovalBroker(
      () =>
        new Promise((resolve) =>
          setPendingSend({
            lines,
            answer: (approved) => {
              setPendingSend(null);
              resolve({ decision: approved ? "allow_once" : "deny" });
            },
          }),
        ),
      "deny",
      userId ? { userId, ...(projectId ? { workspaceId: projectId } : {}) } : undefined,
    );
    return broker
      .request({ action: { action: "google.gmail.send" }, risk: "external_send", reason: lines.join("\n"), argsSummary: lines.slice(2).join("; ") })
      .then((answer) => answer.approved);
  };

  const sendReply = async () => {
    if (!openId || !reply.trim() || sending) return;
    setSending(true);
    setStatus("");
    try {
      const draft = await callGmail(registry, "google.gmail.create_reply_draft", { messageId: openId, body: reply });
      if (!draft.success) {
        setStatus(failureText(draft, "A válasz piszkozat nem jött létre."));
        return;
      }
      const draftId = draftIdOf(draft);
      if (!draftId) {
        setStatus(REPLY_DRAFT_ID_UNKNOWN);
        return;
      }
      const first = thread[0];
      const approved = await askSend(["Biztosan elküldöd ezt a választ?", "", `Címzett: ${first?.from ?? ""}`, `Tárgy: ${first?.subject || NO_SUBJECT}`]);
      if (!approved) {
        setStatus(REPLY_SEND_DECLINED);
        return;
      }
      const sent = await callGmail(registry, "google.gmail.send", { draftId });
      if (!sent.success) {
        setStatus(failureText(sent, "A küldés nem sikerült."));
        return;
      }
      setStatus("✓ Válasz elküldve.");
      setReply("");
    } finally {
      setSending(false);
    }
  };

  const archive = async () => {
    if (!openId) return;
    const id = openId;
    const result = await callGmail(registry, "google.gmail.modify_labels", { messageIds: [id], removeLabelIds: ["INBOX"] });
    if (!result.success) {
      setStatus(failureText(result, "Az archiválás nem sikerült."));
      return;
    }
    setMails((list) => list.filter((m) => m.id !== id));
    setOpenId((current) => (current === id ? null : current));
  };

  const runTriage = async () => {
    if (triaging) return;
    setTriaging(true);
    setTriageMessage("");
    try {
      const result = await triageInbox(registry, complete, { query: "in:inbox" });
      setTriage(result.items);
      setTriageMessage(result.error ?? triagedText(result.items.length));
    } finally {
      setTriaging(false);
    }
  };

  const applyLabels = async () => {
    if (applying || triage.length === 0) return;
    setApplying(true);
    try {
      setTriageMessage(appliedText(await applySuggestedLabels(registry, triage)));
      await loadLabels();
    } finally {
      setApplying(false);
    }
  };

  const triageById = useMemo(() => new Map(triage.map((t) => [t.id, t])), [triage]);

  if (!connected) {
    return (
      <div className="app-page email-page">
        <PageHeader title="Email" subtitle={EMAIL_SUBTITLE_DISCONNECTED} />
        <PageBody>
          <section className="email-page__card">
            <p>
              A Gmail még nincs csatlakoztatva ehhez a fiókhoz. Egy kattintással bejelentkezel a böngészőben, és visszatérsz ide — utána az összes leveled itt kereshető és
              kezelhető.
            </p>
            <button type="button" style={primaryButtonStyle} disabled={!userId || connecting} onClick={() => void connect()}>
              {connecting ? "Csatlakozás…" : "Gmail csatlakoztatása"}
            </button>
            {connectError && <p className="email-page__error-text">{connectError}</p>}
          </section>
        </PageBody>
      </div>
    );
  }

  if (newMail) {
    return (
      <div className="app-page email-page">
        <PageHeader title="Email" subtitle={EMAIL_SUBTITLE_CONNECTED} />
        <PageBody>
          <button type="button" className="email-page__back" onClick={() => setNewMail(null)}>
            <Icon name="arrowLeft" size={15} />
            Vissza a postafiókhoz
          </button>
          <EmailDraftCard draft={newMail} userId={userId ?? undefined} onChange={setNewMail} />
        </PageBody>
      </div>
    );
  }

  const first = thread[0];
  return (
    <div className="app-page email-page">
      <PageHeader
        title="Email"
        subtitle={EMAIL_SUBTITLE_CONNECTED}
        actions={
          <>
            <button type="button" style={ghostButtonStyle} disabled={triaging} onClick={() => void runTriage()}>
              {triaging ? "Elemzés…" : "AI rendezés"}
            </button>
            <button
              type="button"
              style={primaryButtonStyle}
              onClick={() =>
                setNewMail({ id: newEmailDraftId(), to: "", subject: "", body: "", status: "local_draft", gmailConnected: connected, sources: [], updatedAt: new Date().toISOString() })
              }
            >
              Új email
            </button>
          </>
        }
      />
      <PageBody>
        <form
          className="email-page__search"
          onSubmit={(event) => {
            event.preventDefault();
            runQuery(query, null, null);
          }}
        >
          <input style={inputStyle} value={query} placeholder="Gmail keresés (pl. from:ügyfél is:unread)…" aria-label="Gmail keresés" onChange={(e) => setQuery(e.target.value)} />
          <button type="submit" style={ghostButtonStyle} disabled={searching}>
            {searching ? "Keresés…" : "Frissítés"}
          </button>
        </form>
        <div className="email-page__folders" role="group" aria-label="Mappák és címkék">
          {FOLDERS.map((f) => (
            <button key={f.id} type="button" className={folder === f.id ? "on" : ""} aria-pressed={folder === f.id} onClick={() => runQuery(f.query, f.id, null)}>
              {f.label}
            </button>
          ))}
          {labels.slice(0, SHOWN_LABELS).map((l) => (
            <button key={l.id} type="button" className={label === l.id ? "on" : ""} aria-pressed={label === l.id} onClick={() => runQuery(labelQuery(l.name), null, l.id)}>
              🏷 {l.name}
            </button>
          ))}
        </div>
        {(triage.length > 0 || triageMessage) && (
          <section className="email-page__card email-page__triage" aria-label="AI rendezés">
            <div className="email-page__triage-head">
              <h2>AI rendezés</h2>
              {triage.length > 0 && (
                <button type="button" style={ghostButtonStyle} disabled={applying} onClick={() => void applyLabels()}>
                  Javasolt címkék alkalmazása
                </button>
              )}
            </div>
            {triageMessage && <p className="email-page__triage-message">{triageMessage}</p>}
            <ul className="email-page__triage-list">
              {triage.slice(0, SHOWN_TRIAGE).map((item) => (
                <li key={item.id} data-priority={item.priority}>
                  <span className="email-page__dot" style={{ background: PRIORITY_COLOUR[item.priority] }} aria-hidden="true" />
                  <span className="email-page__triage-subject">{item.subject}</span>
                  <span className="email-page__triage-label">🏷 {item.suggestedLabel}</span>
                </li>
              ))}
            </ul>
          </section>
        )}
        {searchError && <div className="email-page__search-error">{searchError}</div>}
        <div className="email-page__panes">
          <div className="email-page__list">
            {mails.length === 0 && !searching ? (
              <p className="email-page__empty">Nincs találat ehhez a kereséshez.</p>
            ) : (
              <WindowedList
                items={mails}
                rowHeight={MAIL_ROW}
                keyOf={(m, i) => m.id ?? String(i)}
                render={(m) => {
                  const item = m.id ? triageById.get(m.id) : undefined;
                  return (
                    <button type="button" className={`email-page__row${m.id === openId ? " on" : ""}`} onClick={() => m.id && void openMail(m.id)}>
                      <span className="email-page__row-head">
                        {item && <span className="email-page__dot" style={{ background: PRIORITY_COLOUR[item.priority] }} data-priority={item.priority} aria-hidden="true" />}
                        <span className="email-page__sender">{senderName(m.from)}</span>
                      </span>
                      <span className="email-page__subject">{m.subject || NO_SUBJECT}</span>
                      <span className="email-page__snippet">{item ? item.summary : m.snippet}</span>
                    </button>
                  );
                }}
              />
            )}
          </div>
          {openId && (
            <section className="email-page__thread" aria-label="Szál">
              <div className="email-page__thread-head">
                <h2>{first?.subject || "Szál"}</h2>
                <button type="button" style={ghostButtonStyle} onClick={() => void archive()}>
                  Archiválás
                </button>
                <button type="button" className="email-page__close" aria-label="Bezárás" onClick={() => setOpenId(null)}>
                  <Icon name="x" size={15} />
                </button>
              </div>
              {threadLoading && <p className="email-page__empty">Betöltés…</p>}
              {thread.map((message, i) => (
                <article key={message.id ?? i} className="email-page__message">
                  <div className="email-page__message-head">
                    <span className="email-page__sender">{senderName(message.from)}</span>
                    <span className="email-page__date">{message.date}</span>
                  </div>
                  <div className="email-page__body">{message.body}</div>
                </article>
              ))}
              <textarea style={inputStyle} className="email-page__reply" value={reply} placeholder="Válasz írása… (Markdown támogatott)" onChange={(e) => setReply(e.target.value)} />
              {pendingSend && (
                <div className="email-page__approval" role="alertdialog" data-testid="email-reply-approval">
                  <div className="email-page__approval-text">{pendingSend.lines.join("\n")}</div>
                  <div className="email-page__approval-buttons">
                    <button type="button" style={ghostButtonStyle} onClick={() => pendingSend.answer(false)}>
                      Mégse
                    </button>
                    <button type="button" style={primaryButtonStyle} onClick={() => pendingSend.answer(true)}>
                      Jóváhagyás
                    </button>
                  </div>
                </div>
              )}
              <div className="email-page__reply-row">
                <button type="button" style={primaryButtonStyle} disabled={!reply.trim() || sending} onClick={() => void sendReply()}>
                  {sending ? "Küldés…" : "Válasz küldése"}
                </button>
                {status && <span className={status.startsWith("✓") ? "email-page__status email-page__status--ok" : "email-page__status"}>{status}</span>}
              </div>
            </section>
          )}
        </div>
      </PageBody>
    </div>
  );
}
