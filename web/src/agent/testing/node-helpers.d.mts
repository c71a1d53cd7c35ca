export interface ReceivedRequest {
  body: unknown;
  headers: Record<string, string | string[] | undefined>;
}

export type ScriptedAnswer =
  | { sse: Array<Record<string, unknown> | string>; done?: boolean; hold?: boolean }
  | { json: unknown; status?: number }
  | { status: number; body?: string };

export interface LocalBackend {
  url: string;
  anonKey: string;
  /** The back end's database as its owner (no row rules), for tests that set up or inspect rows. */
  database: { query(sql: string, params?: unknown[]): Promise<{ rows: Record<string, unknown>[] }> };
  stop(): Promise<void>;
  model: {
    enqueue(answer: ScriptedAnswer): { release(): void };
    /** Every request whose body contains `contains` gets `answer`, never a queued one. */
    answerAlways(contains: string, answer: ScriptedAnswer): { release(): void };
    requests(): ReceivedRequest[];
    /** How many queued answers no request has taken yet. */
    queued(): number;
    /** Drops the answers still queued; returns how many there were. */
    clear(): number;
  };
}

export function startLocalBackend(options?: { users?: { email: string; password: string; admin?: boolean }[] }): Promise<LocalBackend>;

export function startStallingProxy(line: string): Promise<{ url: string; stop(): Promise<void> }>;

export interface FaultRule {
  path: string;
  method?: string;
  fault: "refuse" | "hang" | "status" | "cut" | "error-event";
  status?: number;
  body?: string;
  afterEvents?: number;
  holdCut?: boolean;
  error?: unknown;
  times?: number;
}

/** A proxy in front of a back end that passes requests on or plays the faults of its rules. */
export function startFaultProxy(target: string): Promise<{
  url: string;
  set(...rules: FaultRule[]): void;
  seen(): { method: string; path: string; fault: string }[];
  /** Breaks the connections of held cuts (with none held yet, the next one breaks as soon as it is reached). */
  cut(): void;
  stop(): Promise<void>;
}>;
