import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useLanguage } from "../ui/language";
import { CHAT_TEXTS } from "./chat-texts";
import { createPortal } from "react-dom";

import { MODEL_TIERS, tierOrDefault } from "../agent/models";
import { Icon, LogoMark } from "../ui/Icon";
import type { ModelMetadata, SearchCitation, WebSource } from "../text/citations";
import { MessageBody, type ProjectContextUsage } from "./MessageBody";
import { copyTextToClipboard } from "./open-url";
import "./chat.css";

export { MODEL_TIERS };

export const STARTER_PROMPTS = [
  { category: "AUTOMATE", label: "Reply to my unread emails", prompt: "Open my inbox and reply to unread emails from today." },
  { category: "ORGANIZE", label: "Sort and clean my Desktop", prompt: "Organise my Desktop by sorting files into project folders." },
  { category: "BROWSE", label: "Fill out a web form for me", prompt: "Open a web form and fill it out using my saved details." },
  { category: "RESEARCH", label: "Research a topic and summarise", prompt: "Research and summarise information about a topic for me." },
  { category: "EXPORT", label: "Export data to a PDF file", prompt: "Export data from a dashboard or app into a PDF file." },
  { category: "PLAN", label: "Summarise my calendar events", prompt: "Open my calendar and summarise today's and tomorrow's events." },
] as const;

const POPOVER_GAP = 10;
const EDGE = 12;
const ASSUMED_HEIGHT = 238;

/** Where the picker's popover goes: above the pill unless there is no room, kept inside the window. */
export function modelPopoverPosition(pill: { top: number; bottom: number; left: number }, popoverHeight: number | undefined, viewport: { width: number; height: number }) {
  const width = Math.min(282, Math.max(220, viewport.width - 24));
  const height = popoverHeight ?? ASSUMED_HEIGHT;
  const below = pill.top < height + 22;
  let top = below ? pill.bottom + POPOVER_GAP : pill.top - POPOVER_GAP - height;
  top = Math.max(EDGE, Math.min(top, viewport.height - height - EDGE));
  const left = Math.max(EDGE, Math.min(pill.left, viewport.width - width - EDGE));
  return { top, left, width, placement: below ? ("below" as const) : ("above" as const) };
}

export function ModelPicker({ model, setModel }: { model: string; setModel: (id: string) => void }) {
  const tier = tierOrDefault(model);
  const [open, setOpen] = useState(false);
  const [position, setPosition] = useState<ReturnType<typeof modelPopoverPosition> | null>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const popoverRef = useRef<HTMLDivElement>(null);

  const place = useCallback(() => {
    const rect = buttonRef.current?.getBoundingClientRect();
    if (!rect) return;
    const measured = popoverRef.current?.offsetHeight || undefined;
    setPosition(modelPopoverPosition(rect, measured, { width: window.innerWidth, height: window.innerHeight }));
  }, []);

  useLayoutEffect(() => {
    if (!open) return;
    place();
    // A second pass once the popover's real height is known.
    const frame = requestAnimationFrame(place);
    return () => cancelAnimationFrame(frame);
  }, [open, place]);

  useEffect(() => {
    if (!open) return;
    const onPointer = (e: PointerEvent) => {
      const target = e.target as Node;
      if (buttonRef.current?.contains(target) || popoverRef.current?.contains(target)) return;
      setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    document.addEventListener("pointerdown", onPointer);
    document.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
      document.removeEventListener("pointerdown", onPointer);
      document.removeEventListener("keydown", onKey);
    };
  }, [open, place]);

  return (
    <>
      <button type="button" ref={buttonRef} className="model-picker" aria-haspopup="listbox" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <Icon name={tier.icon} size={13} className="model-picker__icon" />
        <strong>{tier.name}</strong>
        <Icon name="chevronDown" size={13} className="model-picker__chevron" style={{ transform: open ? "rotate(180deg)" : undefined }} />
      </button>
      {open &&
        createPortal(
          <div
            ref={popoverRef}
            className="model-popover"
            data-placement={position?.placement}
            style={{ top: position?.top ?? -9999, left: position?.left ?? -9999, width: position?.width ?? 282 }}
          >
            <div className="model-popover__title">Model</div>
            <div role="listbox" aria-label="Model">
              {MODEL_TIERS.map((t) => (
                <button
                  key={t.id}
                  type="button"
                  role="option"
                  aria-selected={t.id === tier.id}
                  className={`model-option${t.id === tier.id ? " model-option--selected" : ""}`}
                  onClick={() => {
                    setModel(t.id);
                    setOpen(false);
                  }}
                >
                  <Icon name={t.icon} size={15} className="model-option__icon" />
                  <span className="model-option__text">
                    <span className="model-option__name">
                      {t.name} <span className="model-option__tag">- {t.tag}</span>
                    </span>
                    <span className="model-option__desc">{t.desc}</span>
                  </span>
                </button>
              ))}
            </div>
          </div>,
          document.body,
        )}
    </>
  );
}

export function userInitials(email: string | null | undefined): string {
  if (!email) return "U";
  const name = email.split("@")[0];
  const parts = name.split(/[._-]/).filter(Boolean);
  if (parts.length >= 2) return (parts[0][0] + parts[1][0]).toUpperCase();
  return name.slice(0, 2).toUpperCase();
}

export function UserBubble({ children, initials, actions, variant }: { children?: ReactNode; initials: string; actions?: ReactNode; variant?: string | null }) {
  return (
    <div className="user-row">
      <div className="user-row__column">
        <div className="user-bubble">
          {variant === "edited_user" && <div className="user-bubble__edited">Módosítva</div>}
          {children}
        </div>
        {actions && <div className="msg-actions msg-actions--user">{actions}</div>}
      </div>
      <div className="user-avatar" aria-hidden="true">{initials}</div>
    </div>
  );
}

export function AssistantAvatar({ running = false }: { running?: boolean }) {
  return (
    <div className={`assistant-avatar${running ? " assistant-avatar--running" : ""}`} aria-hidden="true">
      <svg width={15} height={15} viewBox="0 0 24 24">
        <path d="M13 2L4.5 13.5H11L9.5 22L19.5 9.5H12.5L13 2Z" fill="var(--accent)" />
      </svg>
    </div>
  );
}

export function ThinkingDisclosure({ thinking, running = false }: { thinking?: { content: string } | null; running?: boolean }) {
  const [userOpen, setUserOpen] = useState<boolean | null>(null);
  if (!thinking?.content?.trim()) return null;
  const open = userOpen ?? running;
  return (
    <div className={`thinking${open ? " thinking--open" : ""}`}>
      <button type="button" className="thinking__trigger" aria-expanded={open} onClick={() => setUserOpen(!open)}>
        <Icon name="chevronDown" size={12} style={{ transform: open ? undefined : "rotate(-90deg)" }} />
        <span>THINKING</span>
        {running && <span className="thinking__pulse" aria-label="running" />}
      </button>
      {open && (
        <div className="thinking__body">
          <MessageBody content={thinking.content} />
        </div>
      )}
    </div>
  );
}

export interface AssistantBubbleProps {
  children?: ReactNode;
  /** The answer's markdown; without it the bubble shows its children (errors, loading lines). */
  content?: string;
  thinking?: { content: string } | null;
  streaming?: boolean;
  userId?: string;
  citations?: readonly SearchCitation[];
  sources?: readonly WebSource[];
  modelMetadata?: ModelMetadata | null;
  projectContext?: ProjectContextUsage | null;
}

export function AssistantBubble({ children, content, thinking, streaming = false, userId, citations, sources, modelMetadata, projectContext }: AssistantBubbleProps) {
  return (
    <div className="assistant-row">
      <AssistantAvatar running={streaming} />
      <div className="assistant-row__body">
        {content !== undefined ? (
          <>
            <ThinkingDisclosure thinking={thinking} running={streaming} />
            <MessageBody content={content} userId={userId} citations={citations} sources={sources} modelMetadata={modelMetadata} projectContext={projectContext} />
            {streaming && <span className="stream-cursor" aria-hidden="true" />}
          </>
        ) : (
          children
        )}
      </div>
    </div>
  );
}

export function ProjectSourcesUsage({ usage }: { usage?: ProjectContextUsage | null }) {
  if (!usage?.project_context_used) return null;
  const used = usage.project_sources_used ?? [];
  return (
    <div className="project-sources">
      {used.length > 0 ? (
        <>
          <span className="project-sources__caption">Felhasznált források</span>
          {used.map((s) => <span key={s.sourceId} className="pill project-sources__pill">{s.title}</span>)}
        </>
      ) : (
        <span className="project-sources__caption">{usage.searched_project_sources ?? 0} projektforrás átvizsgálva</span>
      )}
    </div>
  );
}

function useTimedFlag(): [boolean, () => void] {
  const [on, setOn] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  return [
    on,
    () => {
      setOn(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setOn(false), 2000);
    },
  ];
}

function CopyAction({ text, title }: { text: string; title: string }) {
  const [copied, markCopied] = useTimedFlag();
  return (
    <button type="button" className="msg-action-btn" title={title} aria-label={title} onClick={() => void copyTextToClipboard(text, markCopied)}>
      <Icon name={copied ? "check" : "copy"} size={14} style={copied ? { color: "var(--success)" } : undefined} />
    </button>
  );
}

/** Copy and regenerate under a finished answer; the "Újragenerálva" mark on a regenerated one. */
export function AnswerActions({ text, onRegenerate, variant }: { text: string; onRegenerate?: () => void; variant?: string | null }) {
  const t = CHAT_TEXTS[useLanguage()];
  return (
    <div className="msg-actions">
      <CopyAction text={text} title={t.copyResponse} />
      {onRegenerate && (
        <button type="button" className="msg-action-btn" title={t.regenerate} aria-label={t.regenerate} onClick={onRegenerate}>
          <Icon name="refresh" size={14} />
        </button>
      )}
      {variant === "regenerated_assistant" && <span className="msg-variant-label">{t.regenerated}</span>}
    </div>
  );
}

export function UserMessageActions({ text, onEdit }: { text: string; onEdit?: () => void }) {
  const t = CHAT_TEXTS[useLanguage()];
  return (
    <>
      <CopyAction text={text} title={t.copyMessage} />
      {onEdit && (
        <button type="button" className="msg-action-btn" title={t.editMessage} aria-label={t.editMessage} onClick={onEdit}>
          <Icon name="pencil" size={14} />
        </button>
      )}
    </>
  );
}

export function NewChatPanel({ onStarter }: { onStarter: (prompt: string) => void }) {
  return (
    <div className="new-chat">
      <LogoMark size={48} radius={15} glow />
      <h2 className="new-chat__title">How can I help you?</h2>
      <p className="new-chat__line">Describe a task and Varnok will handle it on your computer.</p>
      <div className="new-chat__grid">
        {STARTER_PROMPTS.map((card) => (
          <button key={card.label} type="button" className="starter-card" onClick={() => onStarter(card.prompt)}>
            <span className="starter-card__category">{card.category}</span>
            <span className="starter-card__label">{card.label}</span>
          </button>
        ))}
      </div>
    </div>
  );
}
