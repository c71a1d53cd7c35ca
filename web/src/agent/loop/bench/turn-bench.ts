// Agent-side time of operator turns, without the model's time. Run from web/:
//   npx vite-node src/agent/loop/bench/turn-bench.ts [runs]
// Each run is a real runOperatorTask of 40 turns (file.write and file.read of 2 KB texts) after a
// 60-message chat history. The model answers from memory through a stand-in fetch; a recording
// bridge answers the native commands. A turn runs from its "executing" status to the next one (or
// to the run's end); the time spent inside the model request is taken off. Preparation (run
// context, system prompt, history trim) is reported on its own.
import { MemoryCoworkerBackend, setCoworkerBackend } from "../../../data/collections";
import { installAgentRuntime } from "../../../frame/agent-runtime";
import { setBackendSettings, setSessionProvider } from "../../backend-settings";
import type { HistoryTurn } from "../../history";
import { resetActiveTaskStates } from "../../run/task-state";
import { installRecordingBridge } from "../../tools/testing/bridge";
import { MAX_OPERATOR_ITERATIONS, runOperatorTask, type OperatorCallbacks } from "../operator-loop";

const MODEL = "anthropic/claude-sonnet-5";
const RUNS = Number(process.argv[2] ?? 15);
const TEXT = "Quarterly figures for the northern region, checked line by line. ".repeat(32);

console.warn = () => {};
setBackendSettings({ url: "http://model.bench.invalid", anonKey: "bench" });
setSessionProvider(async () => ({ accessToken: "bench" }));
installAgentRuntime();
const bridge = installRecordingBridge((name) => (name === "read_file" ? TEXT : name.startsWith("plugin:") ? null : "ok"));

function actionFor(turn: number): object {
  const path = `/tmp/bench/report-${Math.ceil(turn / 2)}.txt`;
  return turn % 2 === 1 ? { action: "file.write", path, content: TEXT } : { action: "file.read", path };
}

// Model time of the current turn: from the request to the end of its answer stream.
let modelMs = 0;
let turnNo = 0;
globalThis.fetch = (async () => {
  const started = performance.now();
  turnNo += 1;
  const text = `I will continue with the next file.\n${JSON.stringify(actionFor(turnNo))}`;
  const lines = [`data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: text } }] })}\n\n`, "data: [DONE]\n\n"];
  const encoder = new TextEncoder();
  const body = new ReadableStream<Uint8Array>({
    pull(controller) {
      const next = lines.shift();
      if (next === undefined) {
        controller.close();
        modelMs += performance.now() - started;
      } else controller.enqueue(encoder.encode(next));
    },
  });
  return new Response(body, { status: 200, headers: { "Content-Type": "text/event-stream" } });
}) as typeof fetch;

function historyOf(count: number): HistoryTurn[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `m-${i}`,
    role: i % 2 === 0 ? "user" : "assistant",
    content: `Message ${i}: ${TEXT.slice(0, 1500)}`,
    createdAt: new Date(Date.UTC(2026, 0, 1, 0, i)).toISOString(),
  })) as HistoryTurn[];
}
const HISTORY = historyOf(60);

interface RunFigures {
  preparation: number;
  turns: number[];
}

async function oneRun(index: number): Promise<RunFigures> {
  setCoworkerBackend(new MemoryCoworkerBackend());
  resetActiveTaskStates();
  turnNo = 0;
  const marks: { at: number; model: number }[] = [];
  let errors = 0;
  let results = 0;
  const callbacks: OperatorCallbacks = {
    onStatus: (s) => {
      if (s === "executing") marks.push({ at: performance.now(), model: modelMs });
    },
    onStep: (step) => {
      if (step.type === "tool_result") results += 1;
    },
    onAskUser: async () => "no",
    onComplete: () => {},
    onError: () => {
      errors += 1;
    },
  };
  const started = performance.now();
  modelMs = 0;
  await runOperatorTask("Write the quarterly reports into /tmp/bench and check each one", MODEL, "bench-user", callbacks, null, {
    sessionId: `bench-${index}`,
    autonomyMode: "full",
    history: HISTORY,
  });
  marks.push({ at: performance.now(), model: modelMs });
  if (errors !== 1 || results !== MAX_OPERATOR_ITERATIONS || marks.length !== MAX_OPERATOR_ITERATIONS + 1)
    throw new Error(`run ${index} did not run ${MAX_OPERATOR_ITERATIONS} successful actions`);
  const turns = marks.slice(1).map((end, i) => end.at - marks[i].at - (end.model - marks[i].model));
  return { preparation: marks[0].at - started, turns };
}

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const ms = (v: number) => `${v.toFixed(2)} ms`;

await oneRun(-1); // warm-up
const runs: RunFigures[] = [];
for (let i = 0; i < RUNS; i++) runs.push(await oneRun(i));
const turn = (n: number) => median(runs.map((r) => r.turns[n - 1]));
console.log(`operator turn, agent side only (median of ${RUNS} runs, ${MAX_OPERATOR_ITERATIONS} turns each, 60-message history)`);
console.log(`  preparation (context, prompt, history trim): ${ms(median(runs.map((r) => r.preparation)))}`);
for (const n of [1, 10, 20, 30, 40]) console.log(`  turn ${String(n).padStart(2)}: ${ms(turn(n))}`);
console.log(`  slowest turn of any run: ${ms(Math.max(...runs.flatMap((r) => r.turns)))}`);
console.log(`  goal: turn 40 <= 20 ms -> ${turn(40) <= 20 ? "met" : "NOT met"}`);
console.log(`  native calls answered by the recording bridge: ${bridge.calls.length}`);
bridge.uninstall();
process.exit(0);
