// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { UTILITY_MODEL } from "../models";
import { startSignedInBackend, type SignedInBackend } from "../testing/local-backend";
import {
  artifactTitle,
  lintPresentationModel,
  newEmailDraftId,
  normalizeEmailSources,
  parseVisualVerdict,
  planArtifact,
  verifyScreenshots,
  VISUAL_VERIFIER_PROMPT,
} from "./artifacts";

describe("planArtifact", () => {
  it.each([
    { request: "Készíts diavetítés a Q3 eredményekről", kind: "pptx", template: "pitch-deck-dark" },
    { request: "Készíts egy prezentációt", kind: "pdf", template: "premium-dark-report" },
    { request: "Create a light pitch deck", kind: "pptx", template: "pitch-deck-dark" },
    { request: "Invoice as a Word file", kind: "docx", template: "invoice-blue-corporate" },
    { request: "Dark invoice as a Word file", kind: "docx", template: "modern-light-report" },
    { request: "Draft a contract for the supplier", kind: "pdf", template: "premium-dark-report" },
    { request: "Írj egy szerződést: szerződés a bérletről", kind: "docx", template: "contract-clean-docx" },
    { request: "Report on social media reach", kind: "pdf", template: "premium-dark-report" },
    { request: "Excel táblázat a költségekről", kind: "xlsx", template: "premium-dark-report" },
    { request: "egyoldalas összefoglaló html", kind: "html", template: "one-pager-startup" },
    { request: "quarterly report", kind: "pdf", template: "premium-dark-report" },
  ])("$request → $kind / $template", ({ request, kind, template }) => {
    const plan = planArtifact(request);
    expect(plan.primaryKind).toBe(kind);
    expect(plan.templateId).toBe(template);
  });

  it("lists further kinds, expected texts and the cleaned title", () => {
    const plan = planArtifact("Create  a Varnok click deck for 2026 with a PDF and word copy", [" Summary ", "", "Summary"]);
    expect(plan.primaryKind).toBe("pptx");
    expect(plan.secondaryKinds).toEqual(["pdf", "docx"]);
    expect(plan.expectedText).toEqual(["Summary", "Varnok click", "2026"]);
    expect(plan.title).toBe("a Varnok click deck for 2026 with a PDF and word copy");
    expect(artifactTitle("   ")).toBe("Generated artifact");
    expect(artifactTitle(`készíts ${"x".repeat(100)}`)).toHaveLength(80);
  });
});

describe("lintPresentationModel", () => {
  const theme = { background: "#000" };
  const slide = (type: string, extra: Record<string, unknown> = {}) => ({ type, title: `${type} slide`, ...extra });
  it.each([
    {
      name: "a good Hungarian deck passes",
      model: { theme, language: "hu", slides: [slide("title", { title: "Éves áttekintés" }), slide("cards"), slide("timeline"), slide("bullets"), slide("closing")] },
      expected: undefined,
      status: "pass",
      failures: [],
      warnings: [],
    },
    {
      name: "a Hungarian deck without accents fails",
      model: { theme, language: "hu-HU", slides: [slide("title"), slide("closing")] },
      expected: undefined,
      status: "fail",
      failures: ["accents_present"],
      warnings: [],
    },
    {
      name: "three slides of which two are bullets",
      model: { theme, slides: [slide("title"), slide("bullets"), slide("bullets")] },
      expected: undefined,
      status: "warn",
      failures: [],
      warnings: ["has_closing_slide", "not_bullet_only"],
    },
    {
      name: "two bullet slides are not bullet-only",
      model: { theme, slides: [slide("bullets"), slide("closing")] },
      expected: undefined,
      status: "warn",
      failures: [],
      warnings: ["has_title_slide"],
    },
    {
      name: "wrong count, missing theme, an untitled and untyped slide, stuffed bullets",
      model: { metadata: { requestedSlideCount: 5 }, slides: [slide("title"), { title: "" }, slide("bullets", { bullets: ["1", "2", "3", "4", "5", "6", "7"] })] },
      expected: undefined,
      status: "fail",
      failures: ["slide_count", "every_slide_titled", "has_theme", "every_slide_typed"],
      warnings: ["has_closing_slide", "not_overstuffed"],
    },
    {
      name: "the argument count wins over the model's",
      model: { theme, metadata: { requestedSlideCount: 5 }, slides: [slide("title"), { type: "quote", quote: "Q" }, slide("closing")] },
      expected: 3,
      status: "pass",
      failures: [],
      warnings: [],
    },
    {
      name: "long decks want visual slides and short titles",
      model: { theme, slides: [slide("title"), slide("section"), slide("agenda"), slide("quote", { title: "t".repeat(91) }), slide("closing")] },
      expected: undefined,
      status: "warn",
      failures: [],
      warnings: ["has_visual_slides", "title_length"],
    },
  ])("$name", ({ model, expected, status, failures, warnings }) => {
    const report = lintPresentationModel(model, expected);
    expect({ status: report.status, failures: report.failures, warnings: report.warnings }).toEqual({ status, failures, warnings });
  });

  it("checks a slide titled by its quote, and mojibake", () => {
    const report = lintPresentationModel({ theme, language: "hu", slides: [{ type: "quote", quote: "Á" }, { type: "closing", title: "Vége \uFFFD" }] });
    expect(report.failures).toEqual(["no_mojibake"]);
    expect(report.checks.find((c) => c.id === "every_slide_titled")?.ok).toBe(true);
  });
});

describe("parseVisualVerdict", () => {
  it.each([
    { name: "done with an unmet criterion is not done", text: '{"done":true,"unmetCriteria":["saved"],"progress":80}', done: false, progress: 80 },
    { name: "a fenced answer is read", text: '```JSON\n{"done":true,"metCriteria":[" a ",""],"progress":"x","confidence":3}\n```', done: true, progress: 100, met: ["a"], confidence: 1 },
    { name: "a blocker keeps it open", text: 'Verdict: {"done":true,"blockers":["login wall"]}', done: false, progress: 0 },
    { name: "no JSON", text: "I think it is done", done: false, observation: "Visual check inconclusive: no JSON in vision response" },
    { name: "broken JSON", text: "{done: yes}", done: false, observation: "Visual check inconclusive: vision response was not valid JSON" },
  ])("$name", ({ text, done, progress, met, confidence, observation }) => {
    const v = parseVisualVerdict(text);
    expect(v.done).toBe(done);
    if (progress !== undefined) expect(v.progress).toBe(progress);
    if (met !== undefined) expect(v.metCriteria).toEqual(met);
    if (confidence !== undefined) expect(v.confidence).toBe(confidence);
    if (observation !== undefined) expect(v.observation).toBe(observation);
  });
});

describe("verifyScreenshots against the scripted model", () => {
  let local: SignedInBackend;
  beforeAll(async () => {
    local = await startSignedInBackend();
  });
  afterAll(async () => {
    await local?.stop();
  });

  it("sends the goal, numbered criteria and images to the utility model and reads the verdict", async () => {
    local.backend.model.enqueue({
      json: { choices: [{ message: { content: '{"done":false,"progress":40,"metCriteria":["File saved"],"unmetCriteria":["Title shows"],"blockers":[],"observation":"Editor open","nextStepHint":"Rename","confidence":0.7}' } }] },
    });
    const before = local.backend.model.requests().length;
    const verdict = await verifyScreenshots({
      imageDataUrls: ["data:image/png;base64,AAAA"],
      criteria: ["File saved", "Title shows"],
      goal: "Save the report",
      question: "Is the title visible?",
    });
    expect(verdict).toMatchObject({ done: false, progress: 40, unmetCriteria: ["Title shows"], confidence: 0.7 });
    const body = local.backend.model.requests()[before].body as { model: string; messages: { role: string; content: unknown }[] };
    expect(body.model).toBe(UTILITY_MODEL);
    expect(body.messages[0]).toEqual({ role: "system", content: VISUAL_VERIFIER_PROMPT });
    expect(body.messages[1].content).toEqual([
      {
        type: "text",
        text: "TASK GOAL:\nSave the report\n\nSUCCESS CRITERIA:\n1. File saved\n2. Title shows\n\nFOCUS QUESTION: Is the title visible?\n\nJudge ONLY from the attached screenshot(s). Reply with the JSON verdict.",
      },
      { type: "image_url", image_url: { url: "data:image/png;base64,AAAA" } },
    ]);
  });

  it("is inconclusive without images or when the call fails", async () => {
    expect((await verifyScreenshots({ imageDataUrls: [], criteria: [], goal: "g" })).observation).toBe("Visual check inconclusive: no screenshot was captured");
    const failed = await verifyScreenshots({ imageDataUrls: ["data:,"], criteria: [], goal: "g", call: async () => { throw new Error("model down"); } });
    expect(failed).toMatchObject({ done: false, confidence: 0, observation: "Visual check inconclusive: model down" });
  });
});

describe("e-mail drafts", () => {
  it("makes draft ids and normalises sources", () => {
    expect(newEmailDraftId()).toMatch(/^email-\d{13}-[0-9a-z]{6}$/);
    expect(normalizeEmailSources(["a.pdf", { title: "Doc", file_id: "f1", kind: "drive" }, { url: "https://x" }, 3])).toEqual([
      { label: "a.pdf" },
      { label: "Doc", kind: "drive", fileId: "f1" },
    ]);
    expect(normalizeEmailSources("x")).toEqual([]);
  });
});
