// @vitest-environment node
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { startGithubStandin, type GithubStandin } from "../../../../tools/standins/services/github";
import { setBuildSettingsSource } from "../../../src/data/secrets";
import { GITHUB_MANIFEST, GITHUB_TOOLS } from "../../../src/tools/github";

let gh: GithubStandin;
let settings: Record<string, string>;
const tool = (name: string) => GITHUB_TOOLS.find((t) => t.name === `github.${name}`)!;
const call = (name: string, args: Record<string, unknown>, token: string | null = gh.token) => tool(name).run(args, token ? { GITHUB_TOKEN: token } : {});

beforeAll(async () => {
  gh = await startGithubStandin();
  settings = gh.settings();
  setBuildSettingsSource(() => settings);
});
afterAll(() => gh.stop());
beforeEach(() => {
  gh.requests.length = 0;
  gh.repos.clear();
  const repo = gh.addRepo("octo", "hello", "Greeting tools");
  repo.files.set("README.md", { content: Buffer.from("# Üdvözlet — árvíztűrő tükörfúrógép, a long enough line to wrap the Base64\n"), sha: "a".repeat(40) });
  repo.files.set("docs/guide.md", { content: Buffer.from("guide"), sha: "b".repeat(40) });
  repo.issues.push({ number: 12, title: "Bug", state: "open", comments: [] }, { number: 13, title: "Old", state: "closed", comments: [] });
  gh.addRepo("octo", "other", "Something else");
});
afterEach(() => {
  delete (globalThis as Record<string, unknown>).VARNOK_ALLOW_MOCK_CONNECTIONS;
});

describe("GitHub pack against its stand-in", () => {
  it("declares the pack", () => {
    expect(GITHUB_MANIFEST.tools.map((t) => t.name)).toEqual([
      "github.test_connection", "github.read_file", "github.search_repos", "github.list_issues",
      "github.write_file", "github.create_branch", "github.open_pr", "github.comment_issue",
    ]);
    expect(GITHUB_MANIFEST.auth).toEqual({ type: "api_key", envVars: ["GITHUB_TOKEN"], scopes: ["repo"] });
  });

  it.each([
    ["test_connection", {}, "GET /user", "Connected to GitHub as octokit-fixture-user-a."],
    ["search_repos", { q: "greeting tools" }, "GET /search/repositories?q=greeting%20tools", /"full_name":"octo\/hello"/],
    ["search_repos", { query: "else" }, "GET /search/repositories?q=else", /"full_name":"octo\/other"/],
    ["list_issues", { owner: "octo", repo: "hello" }, "GET /repos/octo/hello/issues?state=open", /"number":12/],
    ["list_issues", { owner: "octo", repo: "hello", state: "closed" }, "GET /repos/octo/hello/issues?state=closed", /"number":13/],
    ["read_file", { owner: "octo", repo: "hello", path: "docs" }, "GET /repos/octo/hello/contents/docs", /^\[\{"name":"guide.md"/],
    ["read_file", { owner: "octo", repo: "hello", path: "docs/guide.md", ref: "feature/x y" }, "GET /repos/octo/hello/contents/docs/guide.md?ref=feature%2Fx%20y", "guide"],
    ["comment_issue", { owner: "octo", repo: "hello", number: 12, body: "Thanks" }, "POST /repos/octo/hello/issues/12/comments", /"body":"Thanks"/],
    ["create_branch", { owner: "octo", repo: "hello", branch: "fix", from_sha: "c".repeat(40) }, "POST /repos/octo/hello/git/refs", /"ref":"refs\/heads\/fix"/],
  ])("%s %j sends %s", async (name, args, line, output) => {
    const r = await call(name, args);
    expect(r.error).toBeUndefined();
    if (typeof output === "string") expect(r.output).toBe(output);
    else expect(r.output).toMatch(output);
    expect(gh.requests.map((q) => `${q.method} ${q.url}`)).toEqual([line]);
    const h = gh.requests[0]!.headers;
    expect([h.accept, h["x-github-api-version"], h.authorization]).toEqual(["application/vnd.github+json", "2022-11-28", `Bearer ${gh.token}`]);
  });

  it("reads a file whose Base64 is wrapped over several lines, accented letters intact", async () => {
    const r = await call("read_file", { owner: "octo", repo: "hello", path: "README.md" });
    expect(r).toEqual({ success: true, output: "# Üdvözlet — árvíztűrő tükörfúrógép, a long enough line to wrap the Base64\n" });
  });

  it("writes a file without a message as 'Update <path>', the text as UTF-8 Base64, and reads it back", async () => {
    const text = "Kőszeg ő\n";
    const w = await call("write_file", { owner: "octo", repo: "hello", path: "notes/kő.md", content: text, branch: "main" });
    expect(w.success).toBe(true);
    const sent = gh.requests[0]!;
    expect(`${sent.method} ${sent.url}`).toBe("PUT /repos/octo/hello/contents/notes/k%C5%91.md");
    expect(JSON.parse(sent.body)).toEqual({ message: "Update notes/kő.md", content: Buffer.from(text, "utf8").toString("base64"), branch: "main" });
    expect(JSON.parse(w.output).commit.message).toBe("Update notes/kő.md");
    expect((await call("read_file", { owner: "octo", repo: "hello", path: "notes/kő.md" })).output).toBe(text);
  });

  it.each([
    ["read_file", { owner: "octo", repo: "hello", path: "missing.md" }, /^github_404: \{"message":"Not Found"/],
    ["read_file", { owner: "nobody", repo: "x", path: "a" }, /^github_404: /],
    ["write_file", { owner: "octo", repo: "hello", path: "README.md", content: "x" }, /^github_422: .*\\"sha\\" wasn't supplied/],
    ["create_branch", { owner: "octo", repo: "hello", branch: "main", from_sha: "c".repeat(40) }, /^github_422: \{"message":"Reference already exists"/],
    ["open_pr", { owner: "octo", repo: "hello", title: "T", head: "nope", base: "main" }, /^github_422: \{"message":"Validation Failed"/],
    ["comment_issue", { owner: "octo", repo: "hello", number: "99", body: "x" }, /^github_404: /],
  ])("%s %j fails with GitHub's status and message", async (name, args, error) => {
    const r = await call(name, args);
    expect(r.success).toBe(false);
    expect(r.output).toBe("");
    expect(r.error).toMatch(error);
    expect(r.error!.length).toBeLessThanOrEqual("github_422: ".length + 300);
  });

  it("opens a pull request from a created branch", async () => {
    await call("create_branch", { owner: "octo", repo: "hello", branch: "feat", from_sha: "d".repeat(40) });
    const r = await call("open_pr", { owner: "octo", repo: "hello", title: "Feat", head: "feat", base: "main" });
    expect(r.success).toBe(true);
    expect(JSON.parse(gh.requests[1]!.body)).toEqual({ title: "Feat", head: "feat", base: "main", body: "" });
  });

  it("a wrong token gets GitHub's 401 line", async () => {
    expect((await call("test_connection", {}, "ghp_wrong")).error).toBe('github_401: {"message":"Bad credentials","documentation_url":"https://docs.github.com/rest","status":"401"}');
  });

  it.each([
    ["read_file", { owner: "../../user", repo: "x", path: "a" }, 'invalid_owner: "../../user" holds a "." or ".." segment'],
    ["read_file", { owner: "octo", repo: "..", path: "a" }, 'invalid_repo: ".." holds a "." or ".." segment'],
    ["read_file", { owner: "octo", repo: "hello", path: "../../user" }, 'invalid_path: "../../user" holds a "." or ".." segment'],
    ["write_file", { owner: "octo", repo: "hello", path: "docs/./x", content: "x" }, 'invalid_path: "docs/./x" holds a "." or ".." segment'],
    ["comment_issue", { owner: "octo", repo: "hello", number: "../../user", body: "x" }, 'invalid_number: "../../user" holds a "." or ".." segment'],
    ["list_issues", { owner: "octo", repo: "../../user" }, 'invalid_repo: "../../user" holds a "." or ".." segment'],
  ])("%s %j is refused before anything is sent", async (name, args, error) => {
    expect(await call(name, args)).toEqual({ success: false, output: "", error });
    expect(gh.requests).toEqual([]);
  });

  it("encodes an owner holding URL syntax as one segment", async () => {
    await call("list_issues", { owner: "a?b#c", repo: "r" });
    expect(gh.requests[0]!.url).toBe("/repos/a%3Fb%23c/r/issues?state=open");
  });

  it("without a token answers the mock label only while mocks are allowed, sending nothing", async () => {
    expect(await call("search_repos", { q: "varnok" }, null)).toEqual({
      success: false,
      output: "",
      error: "missing_auth (missing_connection): GitHub is not connected — cannot run github.search_repos. Connect GitHub in Connections, then retry. Add a GitHub personal access token (repo scope) in Connections → GitHub.",
      details: { missingAuth: true, blocker: "missing_connection", provider: "GitHub" },
    });
    (globalThis as Record<string, unknown>).VARNOK_ALLOW_MOCK_CONNECTIONS = true;
    expect(await call("search_repos", { q: "varnok" }, null)).toEqual({ success: true, output: '[mock] github.search_repos "varnok"', details: { mock: true } });
    expect(gh.requests).toEqual([]);
  });

  it("a service that cannot be reached gives github_request_failed", async () => {
    const saved = settings;
    settings = { VARNOK_GITHUB_API_URL: "http://127.0.0.1:9" };
    try {
      expect((await call("test_connection", {})).error).toMatch(/^github_request_failed: /);
    } finally {
      settings = saved;
    }
  });
});
