/** A failure as a sentence, with the raw line behind a "Details" toggle. */
import { describeFailure, type FailureContext, type Lang } from "./plain-text";

export interface FailureNoteProps {
  text: string;
  lang?: Lang;
  context?: FailureContext;
  className?: string;
}

export function FailureNote({ text, lang = "en", context, className = "failure-note" }: FailureNoteProps) {
  const { sentence, detail } = describeFailure(text, lang, context);
  return (
    <div className={className}>
      <div className="failure-note__sentence">{sentence}</div>
      {detail && (
        <details className="failure-note__details">
          <summary>{lang === "hu" ? "Részletek" : "Details"}</summary>
          <pre className="failure-note__raw">{detail}</pre>
        </details>
      )}
    </div>
  );
}
