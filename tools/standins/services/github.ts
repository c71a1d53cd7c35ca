/**
 * A GitHub REST stand-in: repositories with files, issues and refs in memory. Answers are shaped from the
 * recorded responses of @octokit/fixtures (file creation, refs, errors), with GitHub's own error bodies.
 */
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";

import { route, send, startServiceServer, type Exchange, type ServiceServer } from "./http.js";

const DOCS = "https://docs.github.com/rest";

function fixture(name: string): { method: string; path: string; status: number; response: unknown }[] {
  const root = dirname(createRequire(import.meta.url).resolve("@octokit/fixtures/package.json"));
  return JSON.parse(readFileSync(join(root, "scenarios", "api.github.com", name, "normalized-fixture.json"), "utf8"));
}

const CREATE_FILE = fixture("create-file")[0]!.response as { content: Record<string, unknown>; commit: Record<string, unknown> };
const CREATE_REF = fixture("git-refs").find((f) => f.method === "post")!.response as Record<string, unknown>;
const VALIDATION = fixture("errors")[0]!.response as Record<string, unknown>;

export interface GithubFile {
  content: Buffer;
  sha: string;
}

export interface GithubIssue {
  number: number;
  title: string;
  state: "open" | "closed";
  comments: { id: number; body: string }[];
}

export interface GithubRepo {
  owner: string;
  name: string;
  description: string;
  files: Map<string, GithubFile>;
  issues: GithubIssue[];
  refs: Map<string, string>;
  pulls: { number: number; title: string; head: string; base: string; body: string }[];
}

export interface GithubStandin extends ServiceServer {
  /** The token the stand-in accepts, and the login it answers for it. */
  token: string;
  login: string;
  repos: Map<string, GithubRepo>;
  addRepo(owner: string, name: string, description?: string): GithubRepo;
  /** Settings that point the GitHub pack here. */
  settings(): Record<string, string>;
}

let shaCounter = 0;
const nextSha = () => (++shaCounter).toString(16).padStart(40, "0");

/** GitHub wraps Base64 content at 60 characters. */
function wrapped(bytes: Buffer): string {
  return (bytes.toString("base64").match(/.{1,60}/g) ?? []).join("\n") + "\n";
}

export async function startGithubStandin(options: { token?: string; login?: string } = {}): Promise<GithubStandin> {
  const token = options.token ?? "ghp_standin_token";
  const login = options.login ?? "octokit-fixture-user-a";
  const repos = new Map<string, GithubRepo>();
  let ids = 1000;

  const notFound = (x: Exchange, doc: string) => send(x.res, 404, { message: "Not Found", documentation_url: `${DOCS}/${doc}`, status: "404" });

  const fileJson = (repo: GithubRepo, path: string, f: GithubFile) => ({
    ...(CREATE_FILE.content as Record<string, unknown>),
    name: path.split("/").pop(),
    path,
    sha: f.sha,
    size: f.content.length,
    type: "file",
    url: `https://api.github.com/repos/${repo.owner}/${repo.name}/contents/${path}`,
    html_url: `https://github.com/${repo.owner}/${repo.name}/blob/main/${path}`,
    content: wrapped(f.content),
    encoding: "base64",
  });

  const handler = async (x: Exchange) => {
    const auth = String(x.req.headers.authorization ?? "");
    if (!auth) return send(x.res, 401, { message: "Requires authentication", documentation_url: DOCS, status: "401" });
    if (auth !== `Bearer ${token}`) return send(x.res, 401, { message: "Bad credentials", documentation_url: DOCS, status: "401" });
    const version = x.req.headers["x-github-api-version"];
    if (version !== undefined && version !== "2022-11-28") return send(x.res, 400, { message: `API version ${String(version)} is not supported.`, documentation_url: DOCS, status: "400" });
    const s = x.segments;
    let m: Record<string, string> | null;

    if (x.method === "GET" && route(s, ["user"])) return send(x.res, 200, { login, id: 31898046, type: "User" });

    if (x.method === "GET" && route(s, ["search", "repositories"])) {
      const q = (x.query.get("q") ?? "").toLowerCase();
      const items = [...repos.values()]
        .filter((r) => `${r.owner}/${r.name} ${r.description}`.toLowerCase().includes(q))
        .map((r) => ({ id: ++ids, name: r.name, full_name: `${r.owner}/${r.name}`, owner: { login: r.owner }, description: r.description, private: false }));
      return send(x.res, 200, { total_count: items.length, incomplete_results: false, items });
    }

    if ((m = route(s, ["repos", ":owner", ":repo", "*"]))) {
      const repo = repos.get(`${m.owner}/${m.repo}`);
      const rest = s.slice(3);
      if (!repo) return notFound(x, "repos/repos#get-a-repository");

      if (rest[0] === "contents") {
        const path = rest.slice(1).join("/");
        if (x.method === "GET") {
          const f = repo.files.get(path);
          if (f) return send(x.res, 200, fileJson(repo, path, f));
          const prefix = path === "" ? "" : `${path}/`;
          const children = [...repo.files.entries()].filter(([p]) => p.startsWith(prefix));
          if (children.length === 0) return notFound(x, "repos/contents#get-repository-content");
          const names = new Map<string, string>();
          for (const [p] of children) {
            const part = p.slice(prefix.length).split("/")[0]!;
            names.set(part, p.slice(prefix.length).includes("/") ? "dir" : "file");
          }
          return send(x.res, 200, [...names].map(([name, type]) => ({ name, path: prefix + name, type })));
        }
        if (x.method === "PUT") {
          const body = x.json() as { message?: unknown; content?: unknown; sha?: unknown; branch?: unknown };
          if (typeof body.message !== "string" || body.message === "" || typeof body.content !== "string") {
            return send(x.res, 422, { message: "Invalid request.\n\n\"message\" and \"content\" are required.", documentation_url: `${DOCS}/repos/contents#create-or-update-file-contents`, status: "422" });
          }
          const existing = repo.files.get(path);
          if (existing && body.sha !== existing.sha) {
            const message = body.sha === undefined ? "Invalid request.\n\n\"sha\" wasn't supplied." : `${path} does not match ${String(body.sha)}`;
            return send(x.res, body.sha === undefined ? 422 : 409, { message, documentation_url: `${DOCS}/repos/contents#create-or-update-file-contents`, status: body.sha === undefined ? "422" : "409" });
          }
          const f = { content: Buffer.from(body.content, "base64"), sha: nextSha() };
          repo.files.set(path, f);
          const { content: _c, encoding: _e, ...content } = fileJson(repo, path, f);
          return send(x.res, existing ? 200 : 201, { content, commit: { ...CREATE_FILE.commit, sha: nextSha(), message: body.message } });
        }
      }

      if (x.method === "GET" && rest.length === 1 && rest[0] === "issues") {
        const state = x.query.get("state") ?? "open";
        if (!["open", "closed", "all"].includes(state)) return send(x.res, 422, { ...VALIDATION, errors: [{ resource: "Issue", code: "invalid", field: "state" }] });
        return send(x.res, 200, repo.issues.filter((i) => state === "all" || i.state === state).map((i) => ({ number: i.number, title: i.title, state: i.state, comments: i.comments.length })));
      }

      if (x.method === "POST" && rest.length === 2 && rest[0] === "git" && rest[1] === "refs") {
        const body = x.json() as { ref?: unknown; sha?: unknown };
        const ref = typeof body.ref === "string" ? body.ref : "";
        if (!/^refs\/heads\/[^\s]+$/.test(ref) || typeof body.sha !== "string" || !/^[0-9a-f]{40}$/.test(body.sha)) {
          return send(x.res, 422, { message: `${ref ? "Reference name or sha is invalid" : "Reference name is required"}`, documentation_url: `${DOCS}/git/refs#create-a-reference`, status: "422" });
        }
        if (repo.refs.has(ref)) return send(x.res, 422, { message: "Reference already exists", documentation_url: `${DOCS}/git/refs#create-a-reference`, status: "422" });
        repo.refs.set(ref, body.sha);
        return send(x.res, 201, { ...CREATE_REF, ref, object: { ...(CREATE_REF.object as Record<string, unknown>), sha: body.sha } });
      }

      if (x.method === "POST" && rest.length === 1 && rest[0] === "pulls") {
        const body = x.json() as { title?: string; head?: string; base?: string; body?: string };
        const missing = ["title", "head", "base"].filter((k) => !(body as Record<string, unknown>)[k]);
        if (missing.length > 0) return send(x.res, 422, { ...VALIDATION, errors: missing.map((field) => ({ resource: "PullRequest", code: "missing_field", field })) });
        if (!repo.refs.has(`refs/heads/${body.head}`)) return send(x.res, 422, { ...VALIDATION, errors: [{ resource: "PullRequest", code: "invalid", field: "head" }] });
        const number = repo.issues.length + repo.pulls.length + 1;
        repo.pulls.push({ number, title: body.title!, head: body.head!, base: body.base!, body: body.body ?? "" });
        return send(x.res, 201, { number, title: body.title, state: "open", body: body.body ?? "", head: { ref: body.head }, base: { ref: body.base }, html_url: `https://github.com/${repo.owner}/${repo.name}/pull/${number}` });
      }

      if (x.method === "POST" && rest.length === 3 && rest[0] === "issues" && rest[2] === "comments") {
        const issue = repo.issues.find((i) => String(i.number) === rest[1]);
        if (!issue) return notFound(x, "issues/comments#create-an-issue-comment");
        const body = (x.json() as { body?: unknown }).body;
        if (typeof body !== "string" || body === "") return send(x.res, 422, { ...VALIDATION, errors: [{ resource: "IssueComment", code: "missing_field", field: "body" }] });
        const comment = { id: ++ids, body };
        issue.comments.push(comment);
        return send(x.res, 201, { ...comment, user: { login }, html_url: `https://github.com/${repo.owner}/${repo.name}/issues/${issue.number}#issuecomment-${comment.id}` });
      }
    }
    return send(x.res, 404, { message: "Not Found", documentation_url: DOCS, status: "404" });
  };

  const server = await startServiceServer(handler);
  return {
    ...server,
    token,
    login,
    repos,
    addRepo(owner, name, description = "") {
      const repo: GithubRepo = { owner, name, description, files: new Map(), issues: [], refs: new Map([["refs/heads/main", nextSha()]]), pulls: [] };
      repos.set(`${owner}/${name}`, repo);
      return repo;
    },
    settings: () => ({ VARNOK_GITHUB_API_URL: server.url }),
  };
}
