// @vitest-environment node
// Skill-gap research, the learned-skill offer and project context, through stand-in neighbours.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { delta, startSignedInBackend, type SignedInBackend } from "../testing/local-backend";
import { installRecordingBridge, type RecordingBridge } from "../tools/testing/bridge";
import { MemoryCoworkerBackend, setCoworkerBackend } from "../../data/collections";
import { listTaskRuns } from "../core/task-runs";
import { resetRunServices, setRunServices } from "../run/services";
import { resetActiveTaskStates } from "../run/task-state";
import { runOperatorTask, type OperatorCallbacks } from "./operator-loop";
import { resetOperatorServices, setOperatorServices, type SkillGapResearch, type SkillLearningServices } from "./services";
import type { AgentStep } from "../core/types";

const MODEL = "anthropic/claude-sonnet-5";
const PROJECT = "3f2b8c1e-4d5a-4b6c-9d7e-8f9a0b1c2d3e";
let local: SignedInBackend;
let bridge: RecordingBridge;

beforeAll(async () => {
  local = await startSignedInBackend();
});
afterAll(async () => {
  await local?.stop();
});
beforeEach(() => {
  local.signIn();
  setCoworkerBackend(new MemoryCoworkerBackend());
  resetActiveTaskStates();
  bridge = installRecordingBridge(() => "meeting notes");
  setRunServices({
    skills: {
      listAvailableRuntimeSkills: async () => [],
      routeSkills: () => ({ selectedSkills: [], selectedChain: [] }),
      formatSkillRouteBlock: () => "",
      resolveSkillReference: async () => null,
      describeSkillForPrompt: () => "",
    },
  });
});
afterEach(() => {
  bridge.uninstall();
  resetRunServices();
  resetOperatorServices();
});

const RESEARCH: SkillGapResearch = {
  targetLabel: "Invoices",
  query: "Invoices monthly export",
  sources: [{ title: "Export guide", url: "https://example.test/guide", snippet: "dropped" }],
  workflowSteps: ["open the list", "export CSV"],
  blockers: [],
};

function learningStandIn(fail: { research?: boolean; publish?: boolean } = {}) {
  const calls = { published: [] as unknown[], learned: [] as unknown[] };
  const services: SkillLearningServices = {
    detectSkillGap: (_route, input) => ({ kind: "learnable", reason: "repeated monthly export", target: { label: "Invoices" }, task: input.task }),
    researchSkillGap: async () => {
      if (fail.research) throw new Error("search_unavailable");
      return RESEARCH;
    },
    synthesizeLearnedSkill: async (input) => ({ skill: { name: "monthly-export", steps: input.evidence.length }, dryRun: { ok: true } }),
    publishSharedSkill: async (input) => {
      if (fail.publish) throw new Error("skill_insert_failed");
      calls.published.push(input);
      return { id: "shared-1" };
    },
    learnFromTaskRun: async (input) => {
      calls.learned.push(input);
    },
  };
  return { calls, services };
}

const RESEARCH_BLOCK = [
  "## Skill-gap research",
  "Target: Invoices",
  "Workflow hints: open the list; export CSV",
  "API-first note: none",
  "Known blockers: none",
  "Use this as background only. Execute through normal tools, approval gates, and verification.",
].join("\n");

const rows: {
  name: string;
  fail?: { research?: boolean; publish?: boolean; project?: boolean };
  answer: string;
  ending: string;
  runStatus: string;
  published: number;
}[] = [
  { name: "research found, draft saved", answer: "igen, mentsd", ending: "complete: Read the notes.", runStatus: "completed", published: 1 },
  { name: "draft declined", answer: "no thanks", ending: "complete: Read the notes.", runStatus: "completed", published: 0 },
  { name: "research failed", fail: { research: true, project: true }, answer: "yes", ending: "complete: Read the notes.", runStatus: "completed", published: 0 },
  { name: "saving the draft failed", fail: { publish: true }, answer: "yes", ending: "error: skill_insert_failed", runStatus: "failed", published: 0 },
];

describe("skill learning and project context in a run", () => {
  it.each(rows)("$name", async ({ fail = {}, answer, ending, runStatus, published }) => {
    const { calls, services } = learningStandIn(fail);
    setOperatorServices({
      skillLearning: services,
      projectContext: {
        compileProjectContext: async (id) => {
          if (fail.project) throw new Error("offline");
          return { id };
        },
        retrieveProjectSources: async ({ query }) => [{ text: query }],
        formatProjectContextBlock: (c) => `<project_context>${(c as { id: string }).id}</project_context>`,
        formatRetrievedSourcesBlock: (chunks) => `<project_sources>${chunks.length}</project_sources>`,
      },
    });
    const before = local.backend.model.requests().length;
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    local.backend.model.enqueue({ sse: [delta(JSON.stringify({ action: "file.read", path: "/tmp/notes.txt" }))] });
    local.backend.model.enqueue({ sse: [delta(JSON.stringify({ action: "task.complete", summary: "Read the notes." }))] });
    const steps: AgentStep[] = [];
    const ended: string[] = [];
    const questions: string[] = [];
    const callbacks: OperatorCallbacks = {
      onStatus: () => {},
      onStep: (s) => steps.push(s),
      onAskUser: async (q) => {
        questions.push(q);
        return answer;
      },
      onComplete: (t) => ended.push(`complete: ${t}`),
      onError: (m) => ended.push(`error: ${m}`),
    };
    try {
      await runOperatorTask("Look at my notes", MODEL, "u1", callbacks, null, { autonomyMode: "full", workspaceId: PROJECT });
    } finally {
      warn.mockRestore();
    }

    expect(ended).toEqual([ending]);
    const [run] = await listTaskRuns({ userId: "u1" });
    expect(run.status).toBe(runStatus);

    const byId = (suffix: string) => steps.filter((s) => s.id.endsWith(suffix));
    expect(byId("-skill-gap")[0]?.output).toBe("Potential reusable skill gap detected for Invoices: repeated monthly export");
    expect(JSON.parse(byId("-skill-research-call")[0]?.input ?? "{}")).toEqual({ query: "Invoices Look at my notes", reason: "skill_gap_research" });
    const system = String((local.backend.model.requests()[before].body as { messages: { content: unknown }[] }).messages[0].content);
    if (fail.research) {
      expect(byId("-skill-research-error")[0]).toMatchObject({ type: "error", tool: "web.search", error: "search_unavailable" });
      expect(system).not.toContain("## Skill-gap research");
      expect(questions).toEqual([]);
    } else {
      expect(JSON.parse(byId("-skill-research-result")[0]?.output ?? "{}").sources).toEqual([{ title: "Export guide", url: "https://example.test/guide" }]);
      expect(system).toContain(RESEARCH_BLOCK);
      expect(questions).toEqual(['I found a reusable pattern for "monthly-export". Save it as a private workspace skill draft for review? Reply yes or no.']);
      expect(byId("-self-skill-review")[0]).toMatchObject({ type: "handoff", tool: "ask_user", output: "Learned skill draft ready: monthly-export" });
    }
    if (fail.project) expect(system).not.toContain("<project_context>");
    else expect(system).toContain(`<project_context>${PROJECT}</project_context>\n\n<project_sources>1</project_sources>`);

    expect(calls.published).toHaveLength(published);
    if (published) {
      expect(calls.published[0]).toMatchObject({ source: "self_learned", status: "pending_review", originTaskRunId: run.id, workspaceId: PROJECT });
      expect(byId("-self-skill-saved")[0]?.output).toBe("Saved self-learned skill draft for review: monthly-export");
    }
    if (runStatus === "completed") {
      await vi.waitFor(() => expect(calls.learned).toHaveLength(1), { timeout: 30_000 });
      expect(calls.learned[0]).toMatchObject({ taskRunId: run.id, prompt: "Look at my notes", autoLearnLowRisk: true });
    }
  });
});
