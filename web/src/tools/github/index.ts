/** The GitHub pack: repository files, search, issues, branches and pull requests over the REST API. */
import { resolveAppSetting } from "../../connections/manifests";
import { mockOrMissingResult, toolFail, toolOk, type ConnectionTool, type ToolPackManifest, type ToolResult, type ToolSecrets } from "../frame";
import { serviceFetch } from "../../shell/service-fetch";

export const GITHUB_API_BASE = "https://api.github.com";
/** Points the pack at another host (a stand-in, GitHub Enterprise). */
export const GITHUB_API_URL_SETTING = "VARNOK_GITHUB_API_URL";
export const GITHUB_HINT = "Add a GitHub personal access token (repo scope) in Connections → GitHub.";

function apiBase(): string {
  return (resolveAppSetting("github", GITHUB_API_URL_SETTING) ?? GITHUB_API_BASE).replace(/\/+$/, "");
}

export async function githubRequest(path: string, token: string, init: { method?: string; body?: string } = {}): Promise<ToolResult> {
  let res: Response;
  let text: string;
  try {
    res = await serviceFetch(apiBase() + path, {
      method: init.method ?? "GET",
      headers: {
        Accept: "application/vnd.github+json",
        Authorization: `Bearer ${token}`,
        "X-GitHub-Api-Version": "2022-11-28",
        ...(init.body !== undefined ? { "Content-Type": "application/json" } : {}),
      },
      ...(init.body !== undefined ? { body: init.body } : {}),
    });
    text = await res.text();
  } catch (error) {
    return toolFail(`github_request_failed: ${error instanceof Error ? error.message : String(error)}`);
  }
  if (res.status >= 200 && res.status <= 299) return toolOk(text);
  return toolFail(`github_${res.status}: ${text.slice(0, 300)}`);
}

function str(value: unknown): string {
  return typeof value === "string" ? value : "";
}

class UnsafePath extends Error {}

/** One URL segment: percent-encoded, and never a "." or ".." segment however it is spelled. */
function segment(value: string, what: string): string {
  if (value.split(/[/\\]/).some((part) => part === "." || part === "..")) throw new UnsafePath(`invalid_${what}: "${value}" holds a "." or ".." segment`);
  return encodeURIComponent(value);
}

/** A file path keeps its slashes; each part is encoded on its own. */
function filePath(value: string): string {
  return value
    .split("/")
    .map((part) => {
      if (part === "." || part === ".." || part.split("\\").some((p) => p === "." || p === "..")) throw new UnsafePath(`invalid_path: "${value}" holds a "." or ".." segment`);
      return encodeURIComponent(part);
    })
    .join("/");
}

function repoPath(args: Record<string, unknown>): string {
  return `/repos/${segment(str(args.owner), "owner")}/${segment(str(args.repo), "repo")}`;
}

export function utf8ToBase64(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

export function base64ToUtf8(encoded: string): string {
  const binary = atob(encoded.replace(/\s+/g, ""));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new TextDecoder("utf-8").decode(bytes);
}

type Run = (args: Record<string, unknown>, token: string) => Promise<ToolResult>;

function githubTool(name: string, description: string, risk: ConnectionTool["risk"], label: (args: Record<string, unknown>) => string, run: Run): ConnectionTool {
  return {
    name,
    description,
    risk,
    async run(args, secrets: ToolSecrets) {
      const a = args ?? {};
      const token = secrets?.GITHUB_TOKEN;
      if (!token) return mockOrMissingResult("GitHub", name, label(a), GITHUB_HINT);
      try {
        return await run(a, token);
      } catch (error) {
        if (error instanceof UnsafePath) return toolFail(error.message);
        throw error;
      }
    },
  };
}

const where = (a: Record<string, unknown>) => `${str(a.owner)}/${str(a.repo)}`;

export const GITHUB_TOOLS: ConnectionTool[] = [
  githubTool("github.test_connection", "Verify the GitHub token and return the authenticated account.", "external_read", () => "github.test_connection", async (_a, token) => {
    const r = await githubRequest("/user", token);
    if (!r.success) return r;
    let user: { login?: unknown; id?: unknown };
    try {
      user = JSON.parse(r.output) as typeof user;
    } catch {
      return toolOk("Connected to GitHub.", { raw: true });
    }
    const login = user?.login ?? user?.id ?? "authenticated user";
    return toolOk(`Connected to GitHub as ${String(login)}.`, { account: login, id: user?.id });
  }),
  githubTool("github.read_file", "Read a file from a repo (owner, repo, path, ref?).", "external_read", (a) => `github.read_file ${where(a)}:${str(a.path)}`, async (a, token) => {
    const ref = str(a.ref);
    const r = await githubRequest(`${repoPath(a)}/contents/${filePath(str(a.path))}${ref ? `?ref=${encodeURIComponent(ref)}` : ""}`, token);
    if (!r.success) return r;
    let file: unknown;
    try {
      file = JSON.parse(r.output);
    } catch {
      return r;
    }
    const f = file as { content?: unknown; encoding?: unknown } | null;
    if (f && typeof f === "object" && !Array.isArray(f) && typeof f.content === "string" && f.encoding === "base64") return toolOk(base64ToUtf8(f.content));
    return r;
  }),
  githubTool("github.search_repos", "Search repositories (q).", "external_read", (a) => `github.search_repos "${str(a.q) || str(a.query)}"`, async (a, token) =>
    githubRequest(`/search/repositories?q=${encodeURIComponent(str(a.q) || str(a.query))}`, token),
  ),
  githubTool("github.list_issues", "List issues for a repo (owner, repo, state?).", "external_read", (a) => `github.list_issues ${where(a)}`, async (a, token) =>
    githubRequest(`${repoPath(a)}/issues?state=${encodeURIComponent(str(a.state) || "open")}`, token),
  ),
  githubTool("github.write_file", "Create/update a file (owner, repo, path, content, message, branch?, sha?).", "external_write", (a) => `github.write_file ${where(a)}:${str(a.path)}`, async (a, token) => {
    const path = str(a.path);
    const body: Record<string, string> = { message: str(a.message) || `Update ${path}`, content: utf8ToBase64(str(a.content)) };
    if (str(a.branch)) body.branch = str(a.branch);
    if (str(a.sha)) body.sha = str(a.sha);
    return githubRequest(`${repoPath(a)}/contents/${filePath(path)}`, token, { method: "PUT", body: JSON.stringify(body) });
  }),
  githubTool("github.create_branch", "Create a branch (owner, repo, branch, from_sha).", "external_write", (a) => `github.create_branch ${where(a)}:${str(a.branch)}`, async (a, token) =>
    githubRequest(`${repoPath(a)}/git/refs`, token, { method: "POST", body: JSON.stringify({ ref: `refs/heads/${str(a.branch)}`, sha: str(a.from_sha) }) }),
  ),
  githubTool("github.open_pr", "Open a pull request (owner, repo, title, head, base, body?).", "external_write", (a) => `github.open_pr ${where(a)}`, async (a, token) =>
    githubRequest(`${repoPath(a)}/pulls`, token, { method: "POST", body: JSON.stringify({ title: str(a.title), head: str(a.head), base: str(a.base), body: str(a.body) }) }),
  ),
  githubTool(
    "github.comment_issue",
    "Comment on an issue/PR (owner, repo, number, body).",
    "external_write",
    (a) => `github.comment_issue ${where(a)}#${issueNumber(a.number)}`,
    async (a, token) => githubRequest(`${repoPath(a)}/issues/${segment(issueNumber(a.number), "number")}/comments`, token, { method: "POST", body: JSON.stringify({ body: str(a.body) }) }),
  ),
];

function issueNumber(value: unknown): string {
  return typeof value === "number" ? String(value) : str(value);
}

export const GITHUB_MANIFEST: ToolPackManifest = {
  id: "github",
  name: "GitHub",
  description: "Read repos, manage issues, create branches and open PRs.",
  auth: { type: "api_key", envVars: ["GITHUB_TOKEN"], scopes: ["repo"] },
  tools: GITHUB_TOOLS,
  skills: ["github-maintainer"],
  risk: "external_write",
};
