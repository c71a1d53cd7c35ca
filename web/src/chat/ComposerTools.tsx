import { useEffect, useState, type Dispatch, type SetStateAction } from "react";

import { Icon } from "../ui/Icon";
import { ModelPicker } from "./conversation";
import { readReasoningLevel, REASONING_KEY, type ReasoningLevel, type WebMode } from "./send-flow";

const WEB_MODE_NEXT: Record<WebMode, WebMode> = { auto: "always", always: "never", never: "auto" };
const WEB_MODE_TEXT: Record<WebMode, string> = { auto: "Auto", always: "Web", never: "No web" };
const REASONING_NEXT: Record<ReasoningLevel, ReasoningLevel> = { low: "medium", medium: "high", high: "low" };
const REASONING_TEXT: Record<ReasoningLevel, string> = { low: "Normál", medium: "Kiterjesztett", high: "Maximális" };

function readStoredReasoning(): ReasoningLevel {
  try {
    return readReasoningLevel(localStorage.getItem(REASONING_KEY));
  } catch {
    return "low";
  }
}

/** The send choices beside the composer: web search, deep research and the reasoning effort (kept across pages). */
export function useComposerChoices() {
  const [webMode, setWebMode] = useState<WebMode>("auto");
  const [deepToggle, setDeepToggle] = useState(false);
  const [reasoning, setReasoning] = useState<ReasoningLevel>(readStoredReasoning);

  useEffect(() => {
    try {
      localStorage.setItem(REASONING_KEY, reasoning);
    } catch {
      // Storage may be unavailable; the choice then lasts for this page only.
    }
  }, [reasoning]);

  return { webMode, setWebMode, deepToggle, setDeepToggle, reasoning, setReasoning };
}

export interface ComposerToolsProps {
  model: string;
  setModel: (id: string) => void;
  webMode: WebMode;
  setWebMode: Dispatch<SetStateAction<WebMode>>;
  deepToggle: boolean;
  setDeepToggle: Dispatch<SetStateAction<boolean>>;
  reasoning: ReasoningLevel;
  setReasoning: Dispatch<SetStateAction<ReasoningLevel>>;
}

export function ComposerTools({ model, setModel, webMode, setWebMode, deepToggle, setDeepToggle, reasoning, setReasoning }: ComposerToolsProps) {
  return (
    <>
      <ModelPicker model={model} setModel={setModel} />
      <button
        type="button"
        className={`tool-pill${webMode !== "auto" ? " tool-pill--on" : ""}`}
        title="Webes keresés: Automatikus / Mindig / Soha"
        onClick={() => setWebMode((m) => WEB_MODE_NEXT[m])}
      >
        <Icon name="globe" size={13} />
        {WEB_MODE_TEXT[webMode]}
      </button>
      <button
        type="button"
        className={`tool-pill${deepToggle ? " tool-pill--on" : ""}`}
        title="Mélykutatás (Perplexity Sonar Deep Research)"
        aria-pressed={deepToggle}
        onClick={() => setDeepToggle((d) => !d)}
      >
        Deep
      </button>
      <button
        type="button"
        className={`tool-pill${reasoning !== "low" ? " tool-pill--on" : ""}`}
        title="Gondolkodás erőssége: Normál / Kiterjesztett / Maximális"
        onClick={() => setReasoning((r) => REASONING_NEXT[r])}
      >
        {REASONING_TEXT[reasoning]}
      </button>
    </>
  );
}
