/** A failure as a sentence, with the raw line behind a "Details" toggle; both in the window's language unless told. */
import { useLanguage } from "./language";
import { describeFailure, type FailureContext, type Lang } from "./plain-text";

export interface FailureNoteProps {
  text: string;
  lang?: Lang;
  context?: FailureContext;
  className?: string;
}

export function FailureNote({ text, lang, context, className = "failure-note" }: FailureNoteProps) {
  const shown = useLanguage();
  const { sentence, detail } = describeFailure(text, lang ?? shown, context);
  return <FailureLines sentence={sentence} detail={detail} lang={lang ?? shown} className={className} />;
}

export const DETAILS_LABEL: Record<Lang, string> = { en: "Details", hu: "Részletek" };

/** A failure the caller already put as a sentence; its raw line, when there is one, goes behind "Details". */
export function FailureLines({ sentence, detail, lang = "en", className = "failure-note" }: { sentence: string; detail?: string | undefined; lang?: Lang; className?: string }) {
  return (
    <div className={className}>
      <div className="failure-note__sentence">{sentence}</div>
      {detail && detail !== sentence && (
        <details className="failure-note__details">
          <summary>{DETAILS_LABEL[lang]}</summary>
          <pre className="failure-note__raw">{detail}</pre>
        </details>
      )}
    </div>
  );
}
