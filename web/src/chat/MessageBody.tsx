import { createContext, Fragment, memo, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";

import { webSourcesFromCitations, type ModelMetadata, type SearchCitation, type WebSource } from "../text/citations";
import { ModelMetadataFooter, ProjectCitationChip, ProjectCitationContext, renderCitationReference, SourcesList, type ProjectCitationMap } from "./CitationViews";
import { buildBulletTree, highlightCode, parseMarkdownBlocks, tokenizeInline, type Block, type BulletNode } from "./markdown";
import { copyTextToClipboard, isOpenableUrl, openExternalUrl } from "./open-url";
import { MESSAGE_CARD_VIEWS } from "./cards";
import type { FencedBlockViews } from "./fenced-block-views";
import "./chat.css";

/** The project context record stored with an answer (as the project context summary makes it). */
export interface ProjectContextUsage {
  project_context_used?: boolean;
  project_id?: string;
  searched_project_sources?: number;
  project_sources_used?: { sourceId: string; title: string; chunkIds?: string[]; quotePreview?: string }[];
  citations?: { label: string; sourceTitle: string; quotePreview?: string }[];
}

export const FencedBlockViewsContext = createContext<FencedBlockViews>(MESSAGE_CARD_VIEWS);

const COPIED_MS = 2000;

function useCopiedFlag(): [boolean, () => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const mark = () => {
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  return [copied, mark];
}

function InlineLink({ text, url }: { text: string; url: string }) {
  if (!isOpenableUrl(url)) return <span className="rm-link-text">{text}</span>;
  return (
    <a
      className="rm-link"
      href={url}
      onClick={(e) => {
        e.preventDefault();
        void openExternalUrl(url);
      }}
    >
      {text}
    </a>
  );
}

export function renderInlineMarkdown(text: string, citations: readonly SearchCitation[] = [], sources: readonly WebSource[] = []): ReactNode[] {
  return tokenizeInline(text).map((token, i) => {
    switch (token.kind) {
      case "text":
        return <Fragment key={i}>{token.text}</Fragment>;
      case "highlight":
        return <mark key={i} className="rm-inline-highlight">{token.text}</mark>;
      case "bold":
        return <strong key={i} className="rm-bold">{token.text}</strong>;
      case "italic":
        return <em key={i} className="rm-italic">{token.text}</em>;
      case "code":
        return <code key={i} className="rm-inline-code">{token.text}</code>;
      case "projectCitation":
        return <ProjectCitationChip key={i} label={token.label} />;
      case "link":
        return <InlineLink key={i} text={token.text} url={token.url} />;
      case "citation":
        return <Fragment key={i}>{renderCitationReference(token.numbers, citations, sources, token.form)}</Fragment>;
    }
  });
}

export function CodeBlock({ lang, code }: { lang: string; code: string }) {
  const [copied, markCopied] = useCopiedFlag();
  const html = useMemo(() => highlightCode(lang, code), [lang, code]);
  return (
    <div className="code-block">
      <div className="code-block-header">
        <span className="code-block-lang">{lang || "code"}</span>
        <button type="button" className={`code-copy-btn${copied ? " code-copy-btn--done" : ""}`} onClick={() => void copyTextToClipboard(code, markCopied)}>
          {copied ? "✓ Copied" : "Copy"}
        </button>
      </div>
      {/* The highlighter escapes the code; this is the only HTML built from message text. */}
      <pre className="code-block-pre"><code className="hljs" dangerouslySetInnerHTML={{ __html: html }} /></pre>
    </div>
  );
}

export function CopyBlock({ text }: { text: string }) {
  const [copied, markCopied] = useCopiedFlag();
  return (
    <div className="copy-block">
      <div className="copy-block-header">
        <span className="copy-block-label">Copy</span>
        <button type="button" className="copy-block-btn" onClick={() => void copyTextToClipboard(text, markCopied)}>
          {copied ? "Copied" : "Copy"}
        </button>
      </div>
      <pre className="copy-block-pre">{text}</pre>
    </div>
  );
}

function lines(text: string, render: (line: string) => ReactNode[]): ReactNode[] {
  return text.split("\n").flatMap((line, i) => (i === 0 ? [<Fragment key={i}>{render(line)}</Fragment>] : [<br key={`br${i}`} />, <Fragment key={i}>{render(line)}</Fragment>]));
}

function BulletList({ nodes, nested, inline }: { nodes: BulletNode[]; nested: boolean; inline: (t: string) => ReactNode[] }) {
  return (
    <ul className={`rm-bullets${nested ? " rm-bullets--nested" : ""}`}>
      {nodes.map((node, i) => (
        <li key={i} className="rm-bullet">
          <div className="rm-bullet-row">
            <span className="rm-bullet-dot">●</span>
            <span className="rm-bullet-text">{inline(node.text)}</span>
          </div>
          {node.children.length > 0 && <BulletList nodes={node.children} nested inline={inline} />}
        </li>
      ))}
    </ul>
  );
}

function FencedBlock({ lang, code, userId }: { lang: string; code: string; userId?: string }) {
  const views = useContext(FencedBlockViewsContext);
  const kind = lang.trim().toLowerCase();
  if (kind === "copy") return <CopyBlock text={code} />;
  if (kind === "visualization" && views.visualization) {
    const Visualization = views.visualization;
    return <Visualization html={code} />;
  }
  if (kind === "email_card" || kind === "calendar_event_card") {
    const Card = views[kind];
    if (Card) return <Card raw={code} userId={userId} />;
  }
  if (kind === "x_post_card" || kind === "x_user_card" || kind === "x_scheduled_post_card") {
    const Card = views[kind];
    if (Card) return <Card raw={code} />;
  }
  return <CodeBlock lang={lang} code={code} />;
}

interface BlockViewProps {
  block: Block;
  userId?: string;
  inline: (t: string) => ReactNode[];
}

function BlockViewOf({ block, userId, inline }: BlockViewProps) {
  switch (block.type) {
    case "heading":
      return <div className={`rm-heading rm-h${block.level}`} role="heading" aria-level={block.level}>{inline(block.text)}</div>;
    case "paragraph":
      return <p className="rm-paragraph">{lines(block.text, inline)}</p>;
    case "bullets":
      return <BulletList nodes={buildBulletTree(block.items)} nested={false} inline={inline} />;
    case "numbered":
      return (
        <ol className="rm-numbered">
          {block.items.map((item, i) => (
            <li key={i} className="rm-numbered-item">
              <span className="rm-badge">{i + 1}</span>
              <span className="rm-numbered-text">{inline(item.replace(/^\d+\.\s/, ""))}</span>
            </li>
          ))}
        </ol>
      );
    case "blockquote":
      return <blockquote className="rm-blockquote">{lines(block.text, inline)}</blockquote>;
    case "divider":
      return <hr className="rm-divider" />;
    case "table":
      return (
        <div className="rm-table-wrap">
          <table className="rm-table">
            <thead>
              <tr>{block.headers.map((h, i) => <th key={i} className="rm-th">{inline(h)}</th>)}</tr>
            </thead>
            <tbody>
              {block.rows.map((row, r) => (
                <tr key={r} className={r % 2 === 1 ? "rm-tr-alt" : undefined}>
                  {row.map((cell, c) => <td key={c} className="rm-td">{inline(cell)}</td>)}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      );
    case "code":
      return <FencedBlock lang={block.lang} code={block.code} userId={userId} />;
  }
}

// A streamed answer is parsed again as it grows; the blocks that did not change keep their drawn views.
const BlockView = memo(BlockViewOf, (a, b) => a.userId === b.userId && a.inline === b.inline && sameBlock(a.block, b.block));

function sameBlock(a: Block, b: Block): boolean {
  return a === b || JSON.stringify(a) === JSON.stringify(b);
}

const PARSED_LIMIT = 400;
const parsed = new Map<string, Block[]>();

/** The blocks of a text, parsed once per distinct text while it stays among the recently shown ones. */
export function parsedBlocks(content: string): Block[] {
  const known = parsed.get(content);
  if (known) {
    parsed.delete(content);
    parsed.set(content, known);
    return known;
  }
  const blocks = parseMarkdownBlocks(content);
  parsed.set(content, blocks);
  if (parsed.size > PARSED_LIMIT) parsed.delete(parsed.keys().next().value as string);
  return blocks;
}

export interface MessageBodyProps {
  content: string;
  userId?: string;
  citations?: readonly SearchCitation[];
  sources?: readonly WebSource[];
  modelMetadata?: ModelMetadata | null;
  projectContext?: ProjectContextUsage | null;
}

const NO_CITATIONS: readonly SearchCitation[] = [];
const NO_SOURCES: readonly WebSource[] = [];

export const MessageBody = memo(function MessageBody({ content, userId, citations = NO_CITATIONS, sources = NO_SOURCES, modelMetadata, projectContext }: MessageBodyProps) {
  const projectCitations = useMemo<ProjectCitationMap>(
    () => new Map((projectContext?.citations ?? []).map((c) => [c.label, { sourceTitle: c.sourceTitle, snippet: c.quotePreview }])),
    [projectContext],
  );
  const inline = useMemo(() => {
    const resolveSources = sources.length > 0 ? sources : webSourcesFromCitations(citations);
    return (text: string) => renderInlineMarkdown(text, citations, resolveSources);
  }, [citations, sources]);
  const blocks = useMemo(() => parsedBlocks(content), [content]);
  return (
    <ProjectCitationContext.Provider value={projectCitations}>
      <div className="message-body">
        {blocks.map((block, i) => <BlockView key={i} block={block} userId={userId} inline={inline} />)}
        <SourcesList citations={citations} sources={sources} />
        <ModelMetadataFooter metadata={modelMetadata} />
      </div>
    </ProjectCitationContext.Provider>
  );
});
