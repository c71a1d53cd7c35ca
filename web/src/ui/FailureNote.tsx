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
  return <FailureLines sentence={sentence} detail={detail} lang={lang} className={className} />;
}

/** A failure the caller already put as a sentence; its raw line, when there is one, goes behind "Details". */
export function FailureLines({ sentence, detail, lang = "en", className = "failure-note" }: { sentence: string; detail?: string | undefined; lang?: Lang; className?: string }) {
  return (
    <div className={className}>
      <div className="failure-note__sentence">{sentence}</div>
      {detail && detail !== sentence && (
        <details className="failure-note__details">
          <summary>{lang === "hu" ? "Részletek" : "Details"}</summary>
          <pre className="failure-note__raw">{detail}</pre>
        </details>
      )}
    </div>
  );
}
