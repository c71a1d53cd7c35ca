/// <reference path="../../../../tools/standins/google/mailparser.d.ts" />
/** Reads a message we built with an independent parser, and splits it the way a mail client sees it. */
import { simpleParser } from "mailparser";

export function rawBytes(raw: string): Uint8Array {
  return Uint8Array.from(atob(raw.replace(/-/g, "+").replace(/_/g, "/")), (c) => c.charCodeAt(0));
}

export async function readMessage(raw: string) {
  const bytes = rawBytes(raw);
  const text = new TextDecoder().decode(bytes);
  const [head] = text.split("\r\n\r\n", 1);
  return { text, head: head!, parsed: await simpleParser(Buffer.from(bytes)) };
}
