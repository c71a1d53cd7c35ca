/**
 * A shell command line read as a shell reads it: simple commands, operators, substitutions and
 * redirections. Words come from shell-quote; a quote-aware pass of our own first finds what it leaves out
 * (line breaks as separators, backticks, command substitution inside double quotes, comments).
 */
import { parse, type ParseEntry } from "shell-quote";

export interface Redirect {
  op: string;
  target: string;
}

export interface SimpleCommand {
  /** Leading NAME=value words. */
  assignments: string[];
  words: string[];
  /** Indexes into `words` of words that held a glob or a parameter expansion. */
  expanded: number[];
  redirects: Redirect[];
  /** Its standard input comes from the command before it through a pipe. */
  pipedInto: boolean;
}

export interface ShellLine {
  /** Every simple command of the line, those inside substitutions included. */
  commands: SimpleCommand[];
  /** The line holds operators, substitutions, expansions, redirections or more than one line. */
  compound: boolean;
}

const SUBST = "\u0000subst\u0000";
const MAX_DEPTH = 8;

interface Scan {
  text: string;
  bodies: string[];
  compound: boolean;
}

/** The end index (exclusive) of a `$(`…`)` body that starts at `start`, quotes and nesting respected. */
function closingParen(line: string, start: number): number {
  let depth = 1;
  let quote: "'" | '"' | "" = "";
  for (let i = start; i < line.length; i++) {
    const c = line[i];
    if (quote === "'") {
      if (c === "'") quote = "";
      continue;
    }
    if (c === "\\") {
      i++;
      continue;
    }
    if (quote === '"') {
      if (c === '"') quote = "";
      continue;
    }
    if (c === "'" || c === '"') quote = c;
    else if (c === "(") depth++;
    else if (c === ")" && --depth === 0) return i;
  }
  return line.length;
}

function closingBacktick(line: string, start: number): number {
  for (let i = start; i < line.length; i++) {
    if (line[i] === "\\") i++;
    else if (line[i] === "`") return i;
  }
  return line.length;
}

/**
 * Replaces substitutions with a marker word (keeping their bodies), line breaks with ";", drops comments
 * and line continuations, and notes whether anything beyond plain words was seen.
 */
function scan(line: string): Scan {
  let out = "";
  const bodies: string[] = [];
  let compound = false;
  let quote: "'" | '"' | "" = "";
  let wordStart = true;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (quote === "'") {
      out += c;
      if (c === "'") quote = "";
      continue;
    }
    if (c === "\\") {
      if (line[i + 1] === "\n") {
        i++;
        continue;
      }
      out += c + (line[i + 1] ?? "");
      i++;
      wordStart = false;
      continue;
    }
    if (c === "`") {
      const end = closingBacktick(line, i + 1);
      bodies.push(line.slice(i + 1, end));
      out += SUBST;
      compound = true;
      i = end;
      wordStart = false;
      continue;
    }
    if (c === "$") {
      compound = true;
      if (line[i + 1] === "(") {
        const arithmetic = line[i + 2] === "(";
        const end = closingParen(line, i + 2);
        if (!arithmetic) bodies.push(line.slice(i + 2, end));
        else bodies.push(...substitutionsIn(line.slice(i + 3, end)));
        out += SUBST;
        i = end;
        wordStart = false;
        continue;
      }
    }
    if (quote === '"') {
      out += c;
      if (c === '"') quote = "";
      continue;
    }
    if (c === "'" || c === '"') {
      quote = c;
      out += c;
      wordStart = false;
      continue;
    }
    if (c === "#" && wordStart) {
      while (i + 1 < line.length && line[i + 1] !== "\n") i++;
      continue;
    }
    if (c === "\n" || c === "\r") {
      out += c === "\n" ? " ; " : " ";
      if (c === "\n") compound = true;
      wordStart = true;
      continue;
    }
    if (";&|<>(){}".includes(c)) compound = true;
    wordStart = /\s/.test(c) || ";&|<>()".includes(c);
    out += c;
  }
  return { text: out, bodies, compound };
}

/** The command substitutions inside an arithmetic expansion. */
function substitutionsIn(text: string): string[] {
  return scan(text).bodies;
}

const REDIRECT_OPS = new Set([">", ">>", ">|", "&>", "&>>", ">&", "<", "<<", "<<<", "<>", "<&", "<(", ">("]);

function entryText(entry: ParseEntry): string | undefined {
  if (typeof entry === "string") return entry;
  if ("pattern" in entry) return entry.pattern;
  return undefined;
}

function commandsOf(scanned: Scan): { commands: SimpleCommand[]; compound: boolean } {
  let compound = scanned.compound;
  let entries: ParseEntry[];
  try {
    entries = parse(scanned.text, (key) => `$${key}`);
  } catch {
    entries = scanned.text.split(/\s+/).filter(Boolean);
    compound = true;
  }
  const commands: SimpleCommand[] = [];
  const empty = (pipedInto = false): SimpleCommand => ({ assignments: [], words: [], expanded: [], redirects: [], pipedInto });
  let current = empty();
  const flush = (pipe = false) => {
    if (current.words.length || current.assignments.length || current.redirects.length) commands.push(current);
    current = empty(pipe);
  };
  for (let i = 0; i < entries.length; i++) {
    const entry = entries[i];
    if (typeof entry === "object" && "comment" in entry) continue;
    if (typeof entry === "object" && "op" in entry && entry.op !== "glob") {
      compound = true;
      const op = entry.op;
      if (REDIRECT_OPS.has(op)) {
        const next = entries[i + 1];
        const target = next === undefined ? undefined : entryText(next);
        // "2>file": shell-quote splits the descriptor number off as a word of its own.
        const last = current.words.at(-1);
        if (last !== undefined && /^\d+$/.test(last) && !current.expanded.includes(current.words.length - 1)) current.words.pop();
        if (target !== undefined) {
          current.redirects.push({ op, target });
          i++;
        }
        if (op === "<(" || op === ">(") flush();
        continue;
      }
      flush(op === "|" || op === "|&");
      continue;
    }
    const word = entryText(entry);
    if (word === undefined) continue;
    const isGlob = typeof entry === "object";
    if (word.includes(SUBST) || word.includes("$")) compound = true;
    if (current.words.length === 0 && /^[A-Za-z_][A-Za-z0-9_]*=/.test(word)) {
      current.assignments.push(word);
      continue;
    }
    if (isGlob || word.includes(SUBST) || /\$[A-Za-z_{@*#?$!0-9]/.test(word)) current.expanded.push(current.words.length);
    current.words.push(word);
  }
  flush();
  return { commands, compound };
}

function parseDepth(line: string, depth: number): ShellLine {
  const scanned = scan(line);
  const { commands, compound } = commandsOf(scanned);
  const all = [...commands];
  if (depth < MAX_DEPTH) for (const body of scanned.bodies) all.push(...parseDepth(body, depth + 1).commands);
  return { commands: all, compound: compound || scanned.bodies.length > 0 };
}

export function parseShellLine(line: string): ShellLine {
  return parseDepth(line, 0);
}

/** A marker word stands for a substitution's output, which no rule can know. */
export function isSubstituted(word: string): boolean {
  return word.includes(SUBST);
}
