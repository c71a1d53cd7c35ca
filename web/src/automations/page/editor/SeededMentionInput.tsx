import { useEffect, useRef } from "react";
import { RichMentionInput, type RichMentionInputHandle, type RichMentionInputProps } from "../../../chat/composer/RichMentionInput";

/** A mention input that starts with the text it is given (a template's goal, a planned step's instruction). */
export function SeededMentionInput(props: Omit<RichMentionInputProps, "ref">) {
  const input = useRef<RichMentionInputHandle>(null);
  const seed = useRef(props.value);
  useEffect(() => {
    if (seed.current) input.current?.setText(seed.current);
  }, []);
  return <RichMentionInput {...props} ref={input} />;
}
