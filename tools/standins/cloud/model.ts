// A scripted OpenAI-compatible chat-completions service for tests: answers are queued in advance
// and every request it receives is kept for the test to read back.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";

export type ScriptedAnswer =
  // A server-sent-event stream: each chunk becomes one "data: " line, then "data: [DONE]" unless done is false.
  // With hold, the last chunk waits until the test calls release() on the handle enqueue returned.
  | { sse: Array<Record<string, unknown> | string>; done?: boolean; hold?: boolean }
  // One JSON body with a status (200 unless given); an error status with a body is the upstream failing.
  | { json: unknown; status?: number }
  | { status: number; body?: string };

export interface ReceivedRequest {
  body: unknown;
  headers: Record<string, string | string[] | undefined>;
}

export interface AnswerHandle {
  release(): void;
}

export interface ScriptedModel {
  url: string;
  key: string;
  enqueue(answer: ScriptedAnswer): AnswerHandle;
  /**
   * Every later request whose body text contains `contains` gets `answer` and leaves the queue alone: background
   * calls that come whenever they happen to (memory extraction after a turn) cannot take a scripted turn.
   * A held standing answer waits, for every such request, until release() on the handle.
   */
  answerAlways(contains: string, answer: ScriptedAnswer): AnswerHandle;
  requests(): ReceivedRequest[];
  /** How many queued answers no request has taken yet. */
  queued(): number;
  /** Drops the answers still queued; returns how many there were. */
  clear(): number;
  close(): Promise<void>;
}

interface Queued {
  answer: ScriptedAnswer;
  released: Promise<void>;
}

export async function startScriptedModel(key: string): Promise<ScriptedModel> {
  const queue: Queued[] = [];
  const received: ReceivedRequest[] = [];
  const releases: Array<() => void> = [];
  const standing: Array<{ contains: string; answer: ScriptedAnswer; released: Promise<void> }> = [];
  const server: Server = createServer(async (req, res) => {
    const chunks: Buffer[] = [];
    for await (const c of req) chunks.push(c as Buffer);
    if (req.headers.authorization !== `Bearer ${key}`) {
      res.writeHead(401, { "content-type": "application/json" });
      res.end(JSON.stringify({ error: { message: "No auth credentials found", code: 401 } }));
      return;
    }
    const text = Buffer.concat(chunks).toString("utf8");
    let body: unknown = null;
    try {
      body = JSON.parse(text);
    } catch {
      body = text;
    }
    const { authorization: _ignored, ...headers } = req.headers;
    received.push({ body, headers });
    const always = standing.find((s) => text.includes(s.contains));
    const next = always ?? queue.shift();
    if (!next) {
      res.writeHead(500, { "content-type": "application/json" });
      res.end(JSON.stringify({ error: { message: "scripted model has no answer queued", code: 500 } }));
      return;
    }
    const answer = next.answer;
    if ("sse" in answer) {
      res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache", connection: "keep-alive" });
      res.flushHeaders();
      const lines = answer.sse.map((c) => `data: ${typeof c === "string" ? c : JSON.stringify(c)}\n\n`);
      for (let i = 0; i < lines.length; i++) {
        if (answer.hold && i === lines.length - 1) await next.released;
        res.write(lines[i]);
      }
      if (answer.hold && lines.length === 0) await next.released;
      if (answer.done !== false) res.write("data: [DONE]\n\n");
      res.end();
    } else if ("json" in answer) {
      res.writeHead(answer.status ?? 200, { "content-type": "application/json" });
      res.end(JSON.stringify(answer.json));
    } else {
      res.writeHead(answer.status, { "content-type": "application/json" });
      res.end(answer.body ?? JSON.stringify({ error: { message: `scripted status ${answer.status}`, code: answer.status } }));
    }
  });
  // As the back end's server: idle connections are closed by the client only, so a reused one is never cut.
  server.keepAliveTimeout = 0;
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  const releasable = () => {
    let release = () => {};
    const released = new Promise<void>((resolve) => (release = resolve));
    releases.push(release);
    return { release, released };
  };
  return {
    url: `http://127.0.0.1:${port}/v1/chat/completions`,
    key,
    enqueue(answer) {
      const { release, released } = releasable();
      queue.push({ answer, released });
      return { release };
    },
    answerAlways(contains, answer) {
      const { release, released } = releasable();
      standing.push({ contains, answer, released });
      return { release };
    },
    requests: () => received.slice(),
    queued: () => queue.length,
    clear: () => queue.splice(0).length,
    close: () =>
      new Promise<void>((resolve) => {
        for (const release of releases) release();
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
