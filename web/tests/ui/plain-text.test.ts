// @vitest-environment node
import { describe, expect, it } from "vitest";

import { countText, describeAction, describeCutOff, describeFailure, isPlainText, readableContent } from "../../src/ui/plain-text";

const CODE_OR_RECORD = /[{}]|\b[a-z0-9]+_[a-z0-9_]+\b|open ?router|HTTP|\b\d{3}\b/i;

describe("describeFailure", () => {
  it.each([
    ["model JSON error", 'OpenRouter error 500: {"error":{"message":"upstream broke","code":500}}', "en", "The AI service had a problem on its side and could not answer. It said: “upstream broke”. Try again in a minute."],
    ["busy", "OpenRouter error 429: Too many requests", "en", "The AI service is busy with too many requests. It said: “Too many requests”. Wait a minute, then try again."],
    ["empty body", "OpenRouter error 502: ", "en", "The AI service had a problem on its side and could not answer. Try again in a minute."],
    ["refused sign-in in Hungarian", 'OpenRouter error 401: {"error":{"message":"No auth"}}', "hu", "Az AI-szolgáltatás elutasította a kérést: a bejelentkezést vagy a hozzáférést nem fogadta el. Üzenet: „No auth”. Jelentkezz ki és be újra; ha így marad, szólj a rendszergazdának."],
    ["code chain with a vendor code and a body", 'web_search_unavailable: openrouter_proxy_503: {"error":{"message":"upstream broke"}}', "en", "Web search is not available right now. It said: “upstream broke”. Try again in a minute."],
    ["duplicate name names the skill", "duplicate_skill_name: Weekly report", "en", "A skill with this name already exists (Weekly report). Choose another name."],
    ["unknown code", "totally_new_failure: details_here", "en", "Something went wrong. Try again; if it keeps failing, open Details and show them to your administrator."],
    ["vendor named in the message is not quoted", 'OpenRouter error 503: {"error":{"message":"OpenRouter is down"}}', "en", "The AI service had a problem on its side and could not answer. Try again in a minute."],
    // The back end's and the stream's own failures, each as what happened, never as a refused sign-in.
    ["the browser could not connect", "backend_unreachable: Failed to fetch", "hu", "A Varnok szolgáltatás nem érhető el: nem sikerült kapcsolódni hozzá. Ellenőrizd a hálózati kapcsolatot, aztán próbáld újra."],
    ["a bare fetch failure of another caller", "Failed to fetch", "en", "The Varnok service cannot be reached: no connection could be made to it. Check the network connection, then try again."],
    ["WebKit's words for it", "Load failed", "en", "The Varnok service cannot be reached: no connection could be made to it. Check the network connection, then try again."],
    ["the proxy's sign-in check is down", 'OpenRouter error 503: {"error":"auth_unavailable","message":"The session could not be checked: the auth service answered 500."}', "hu", "A Varnok szolgáltatás hibára futott, és nem tudott válaszolni. Próbáld újra egy perc múlva."],
    ["the back end's own 500", 'OpenRouter error 500: {"code":"internal_error","message":"connect ECONNREFUSED"}', "en", "The Varnok service failed and could not answer. Try again in a minute."],
    ["a read before the answer ran out of time", "backend_timeout: the project context did not answer within 15 s", "hu", "A Varnok szolgáltatás nem válaszolt időben, ezért a kérést leállítottam. Próbáld újra egy perc múlva."],
    ["the stream broke", "model_stream_cut: network error", "hu", "A kapcsolat megszakadt, miközben a válasz érkezett. Próbáld újra."],
    ["the stream fell silent", "model_stream_timeout: no data from the model proxy for 120 s", "en", "The AI service stopped sending the answer, so the request was ended. Try again in a minute."],
  ] as const)("%s", (_name, raw, lang, sentence) => {
    const out = describeFailure(raw, lang);
    expect(out.sentence).toBe(sentence);
    expect(out.detail).toBe(raw.trim());
    expect(out.sentence).not.toMatch(CODE_OR_RECORD);
  });

  it("keeps a model router's failure and a real refusal apart from the back end's", () => {
    expect(describeFailure('OpenRouter error 502: {"error":"upstream_unreachable","message":"fetch failed"}', "en").sentence).toMatch(/^The AI model could not be reached\./);
    expect(describeFailure('OpenRouter error 401: {"error":"not_authenticated","message":"Invalid or expired session token."}', "en").sentence).toContain("Sign out and in again");
  });

  it("says under a cut-off answer that what arrived is kept, and why it stopped", () => {
    expect(describeCutOff('OpenRouter error 502: {"error":{"message":"Provider returned error","code":502}}', "hu")).toEqual({
      sentence: "A válasz itt megszakadt; ami megérkezett, fent olvasható. Az AI-szolgáltatás hibát jelzett a saját oldalán, és nem tudott válaszolni. Üzenet: „Provider returned error”. Próbáld újra egy perc múlva.",
      detail: 'OpenRouter error 502: {"error":{"message":"Provider returned error","code":502}}',
    });
  });

  it("says what became of the work when told", () => {
    expect(describeFailure("OpenRouter error 500: boom", "en", { outcome: "nothing" }).sentence).toBe(
      "The AI service had a problem on its side and could not answer. It said: “boom”. Nothing was changed. Try again in a minute.",
    );
    expect(describeFailure("OpenRouter error 500: boom", "hu", { outcome: "partial" }).sentence).toContain("A hiba előtt elvégzett lépések a futásnál láthatók.");
  });

  it("leaves a sentence as it is, with no details", () => {
    expect(describeFailure("Automation cancelled.")).toEqual({ sentence: "Automation cancelled." });
    expect(describeFailure("Read failed: no such file /home/a_b/report.txt")).toEqual({ sentence: "Read failed: no such file /home/a_b/report.txt" });
  });

  it.each([
    ["streamed chat", 'OpenRouter error 503: {"error":"model_not_connected","message":"No model is connected."}', "en", "No AI model is connected: start Varnok with VARNOK_MODEL_UPSTREAM_URL"],
    ["inside an agent run's error", 'Model call failed: OpenRouter error 503: {"error": "model_not_connected", "message": "x"}', "hu", "Nincs AI-modell csatlakoztatva: indítsd a Varnokot úgy, hogy a VARNOK_MODEL_UPSTREAM_URL"],
  ] as const)("a proxy with no model says how to connect one, not to retry (%s)", (_name, raw, lang, start) => {
    const out = describeFailure(raw, lang);
    expect(out.sentence.startsWith(start)).toBe(true);
    expect(out.sentence).toContain("VARNOK_MODEL_UPSTREAM_KEY");
    expect(out.sentence).not.toMatch(/again|újra/);
    expect(out.detail).toBe(raw);
  });

  // The proxy names the model address nothing answered at, and why; the sentence says so in the user's language.
  const unreachable = (reason: string) =>
    `OpenRouter error 502: ${JSON.stringify({ error: "upstream_unreachable", message: "x", address: "http://127.0.0.1:8080/v1/chat/completions", reason })}`;
  it.each([
    ["refused, English", unreachable("connection refused"), "en", "The AI model at http://127.0.0.1:8080/v1/chat/completions could not be reached: connection refused. Check that the model server is running and that VARNOK_MODEL_UPSTREAM_URL points at it, then try again."],
    ["refused, Hungarian", unreachable("connection refused"), "hu", "Az AI-modell címe (http://127.0.0.1:8080/v1/chat/completions) nem válaszol: a kapcsolatot elutasította. Ellenőrizd, hogy a modellszerver fut-e, és hogy a VARNOK_MODEL_UPSTREAM_URL jó címre mutat-e, aztán próbáld újra."],
    ["no such host, Hungarian", unreachable("host name not found"), "hu", "Az AI-modell címe (http://127.0.0.1:8080/v1/chat/completions) nem válaszol: a gépnév nem található. Ellenőrizd, hogy a modellszerver fut-e, és hogy a VARNOK_MODEL_UPSTREAM_URL jó címre mutat-e, aztán próbáld újra."],
    ["a reason with no Hungarian words is left to Details", unreachable("something new"), "hu", "Az AI-modell címe (http://127.0.0.1:8080/v1/chat/completions) nem válaszol. Ellenőrizd, hogy a modellszerver fut-e, és hogy a VARNOK_MODEL_UPSTREAM_URL jó címre mutat-e, aztán próbáld újra."],
    ["inside an agent run's error", `Model call failed: ${unreachable("no answer in time")}`, "en", "The AI model at http://127.0.0.1:8080/v1/chat/completions could not be reached: no answer in time. Check that the model server is running and that VARNOK_MODEL_UPSTREAM_URL points at it, then try again."],
  ] as const)("a model address that does not answer is named, not blamed on the service (%s)", (_name, raw, lang, sentence) => {
    const out = describeFailure(raw, lang);
    expect(out.sentence).toBe(sentence);
    expect(out.detail).toBe(raw);
  });

  it("reads the message out of a cut-off body", () => {
    expect(describeFailure('OpenRouter error 500: {"error":{"message":"half a bo').sentence).toContain("had a problem on its side");
    expect(describeFailure('OpenRouter error 500: {"error":{"message":"cut","code":5').sentence).toContain("It said: “cut”.");
  });
});

describe("isPlainText", () => {
  it.each([
    ["A sentence.", true],
    ["", true],
    ['{"id":"ev-1"}', false],
    ["approval_denied", false],
    ["web_search_unavailable: x", false],
    ["Model error 500: x", false],
    ["Saved to /tmp/my_file.txt", true],
  ])("%j → %s", (text, plain) => expect(isPlainText(text)).toBe(plain));
});

describe("describeAction", () => {
  it.each([
    ["skill.run", '{"action":"skill.run","skill":"artifact-proposal"}', "Ran the skill artifact-proposal"],
    ["file.read", '{"action":"file.read","path":"/home/u/report.xlsx"}', "Read report.xlsx"],
    ["sheet.read", '{"path":"C:\\\\data\\\\q1.xlsx"}', "Read q1.xlsx"],
    ["file.write", '{"path":"/tmp/out/notes.md","content":"a\\nb"}', "Wrote notes.md"],
    ["web.search", '{"query":"invoice rules"}', "Searched the web for “invoice rules”"],
    ["cli.run", '{"cmd":"ls -la"}', "Ran the command ls -la"],
    ["file.list", '{"path":"/home/u/docs"}', "Listed docs"],
    ["artifact.render_pdf", '{"title":"Q1 report"}', "Made the document “Q1 report”"],
    ["task.complete", '{"summary":"done"}', "Finished the task"],
    ["weird.tool", "not json", "Used the weird tool"],
    [undefined, '{"action":"file.read","path":"a.txt"}', "Read a.txt"],
  ])("%s", (tool, input, text) => expect(describeAction(tool, input)).toBe(text));
});

describe("readableContent", () => {
  it("turns a JSON action into its description and keeps the JSON as detail", () => {
    const json = '{\n  "action": "file.read",\n  "path": "/x/report.xlsx"\n}';
    expect(readableContent(json, "file.read")).toEqual({ sentence: "Read report.xlsx.", detail: json });
  });
  it("keeps plain output and explains an error line", () => {
    expect(readableContent("3 rows read", "sheet.read")).toEqual({ sentence: "3 rows read" });
    expect(readableContent("approval_denied").sentence).toBe("You denied this step, so it was not carried out.");
  });
  it("reads what a step that worked gave back as data, not as a failure", () => {
    const body = '## Active Skill\nUse ["a","b"] as the order.';
    expect(readableContent(body, "skill.run", true)).toEqual({ sentence: "The step gave back data; it is shown under Details.", detail: body });
    expect(readableContent(body, "skill.run").sentence).not.toBe("The step gave back data; it is shown under Details.");
  });
});

describe("countText", () => {
  it.each([
    [0, "chunk", "en", "0 chunks"],
    [1, "chunk", "en", "1 chunk"],
    [2, "ready source", "en", "2 ready sources"],
    [1, "evidence item", "en", "1 evidence item"],
    [1, "részlet", "hu", "1 részlet"],
    [5, "részlet", "hu", "5 részlet"],
  ] as const)("%d %s (%s)", (n, word, lang, text) => expect(countText(n, word, lang)).toBe(text));
});
