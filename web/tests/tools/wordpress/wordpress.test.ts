import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { startWordpressStandin, type WordpressStandin } from "../../../../tools/standins/services/wordpress";
import { WORDPRESS_TOOLS } from "../../../src/tools/wordpress";
import { httpRequestHandler } from "../../connections/standin-bridge";
import { decideApproval, policyForAutonomy, setConnectionToolRiskLookup } from "../../../src/agent/core/risk";
import { connectionToolDeclaredRisk } from "../../../src/tools";

let wp: WordpressStandin;
let elsewhere: WordpressStandin;
let commands: { name: string; args: Record<string, unknown> }[];
const run = (name: string, args: Record<string, unknown> = {}, secrets: Record<string, string> = wp.settings()) =>
  WORDPRESS_TOOLS.find((t) => t.name === `wordpress.${name}`)!.run(args, secrets);
const sent = () => wp.requests.map((r) => `${r.method} ${r.url}`);

beforeAll(async () => {
  wp = await startWordpressStandin({ username: "szerkesztő", password: "jelszó ÁÉ 1234", path: "/blog" });
  elsewhere = await startWordpressStandin();
});
afterAll(async () => {
  await wp.stop();
  await elsewhere.stop();
});
beforeEach(() => {
  commands = [];
  window.__VARNOK__ = {
    label: "main",
    transport: "harness",
    invoke: async (name, args) => {
      commands.push({ name, args: (args ?? {}) as Record<string, unknown> });
      if (name !== "http_request") throw `Command ${name} not found`;
      return httpRequestHandler((args ?? {}) as Record<string, unknown>);
    },
    transformCallback: () => 0,
    unregisterCallback: () => undefined,
  };
  wp.requests.length = 0;
  elsewhere.requests.length = 0;
  wp.items.clear();
  wp.redirectTo = null;
  wp.tags.length = 0;
});
afterEach(() => {
  delete window.__VARNOK__;
});

describe("WordPress pack against its stand-in, through http_request", () => {
  it("uses the site address without its trailing slash and UTF-8 Basic credentials", async () => {
    const r = await run("test_connection", {}, { ...wp.settings(), WORDPRESS_SITE_URL: `${wp.settings().WORDPRESS_SITE_URL}//` });
    expect(r).toEqual({ success: true, output: "Connected to WordPress as Stand-in Editor (publish_posts=true).", details: { user: { name: "Stand-in Editor" }, canPublish: true } });
    expect(sent()).toEqual(["GET /blog/wp-json/wp/v2/users/me?context=edit"]);
    expect(commands[0]!.args).toMatchObject({
      method: "GET",
      url: `${wp.url}/blog/wp-json/wp/v2/users/me?context=edit`,
      headers: { Authorization: `Basic ${Buffer.from("szerkesztő:jelszó ÁÉ 1234", "utf8").toString("base64")}`, Accept: "application/json", "Content-Type": "application/json" },
      body: null,
    });
  });

  it("creates a draft and reads it back", async () => {
    const created = await run("create_draft", { title: "Első bejegyzés", content: "Szöveg", tags: [3] });
    expect(created.output).toBe(`Draft created: #1 "Első bejegyzés" status=draft ${wp.url}/blog/?p=1. Read it back with wordpress.get_post id=1.`);
    expect(JSON.parse(wp.requests[0]!.body)).toEqual({ status: "draft", title: "Első bejegyzés", content: "Szöveg", tags: [3] });
    const read = await run("get_post", { id: "1" });
    expect(read.output).toBe(`#1 "Első bejegyzés" status=draft ${wp.url}/blog/?p=1`);
    expect(read.details).toEqual({ id: 1, status: "draft", link: `${wp.url}/blog/?p=1`, featured_media: 0 });
  });

  it("update_post never publishes: status publish is refused unsent, another status is dropped", async () => {
    const post = wp.addItem("post", { title: "T" });
    expect(await run("update_post", { id: post.id, status: "publish", title: "X" })).toEqual({ success: false, output: "", error: "use_publish_tool: call wordpress.publish_post_with_approval to publish." });
    expect(wp.requests).toEqual([]);
    const r = await run("update_post", { id: post.id, status: "private", title: "Új cím" });
    expect(JSON.parse(wp.requests[0]!.body)).toEqual({ title: "Új cím" });
    expect(r.details).toMatchObject({ status: "draft" });
  });

  it("publishes, and refuses to call a scheduled post published", async () => {
    const post = wp.addItem("post", { title: "Most" });
    expect((await run("publish_post_with_approval", { id: post.id })).output).toBe(`Published: #${post.id} "Most" status=publish ${wp.url}/blog/?p=${post.id}`);
    const later = wp.addItem("post", { title: "Később", date_gmt: "2099-01-01T09:00:00" });
    expect(await run("publish_post_with_approval", { id: later.id })).toEqual({ success: false, output: "", error: "publish_unverified: status is future" });
  });

  it.each([
    ["get_post", { id: 4040 }, "wordpress_api_404: Invalid post ID."],
    ["set_featured_media", { media_id: 99 }, "wordpress_api_400: Invalid featured media ID."],
    ["list_posts", { per_page: 500 }, "wordpress_api_400: Invalid parameter(s): per_page"],
    ["create_tag_with_approval", { name: "dup" }, "wordpress_api_400: A term with the name provided already exists in this taxonomy."],
  ])("%s %j answers the WordPress error line", async (name, args, error) => {
    const post = wp.addItem("post", { title: "one" });
    wp.tags.push({ id: 5, name: "dup", parent: 0, count: 0 });
    expect(await run(name, { post_id: post.id, ...args })).toEqual({ success: false, output: "", error });
  });

  it("a wrong password and a non-JSON error body give their lines", async () => {
    expect((await run("get_site_info", {}, { ...wp.settings(), WORDPRESS_APP_PASSWORD: "wrong" })).error).toBe("wordpress_api_401: The provided password is an invalid application password.");
    expect((await run("get_site_info", {}, { ...wp.settings(), WORDPRESS_SITE_URL: wp.url })).error).toBe("wordpress_api_404: <html><body>Not Found</body></html>");
  });

  it("does not follow a redirect with the credentials", async () => {
    wp.redirectTo = elsewhere.url;
    expect((await run("list_posts")).error).toMatch(/^wordpress_api_301: /);
    expect(elsewhere.requests).toEqual([]);
  });

  it.each([
    ["http://example.com", "wordpress_insecure_site: the site address must start with https:// (plain http only for this machine)."],
    ["ftp://127.0.0.1", "wordpress_insecure_site: the site address must start with https:// (plain http only for this machine)."],
    ["not a url", 'wordpress_invalid_site: "not a url" is not a site address.'],
  ])("refuses the site address %s before sending", async (site, error) => {
    expect(await run("list_posts", {}, { ...wp.settings(), WORDPRESS_SITE_URL: site })).toEqual({ success: false, output: "", error });
    expect(commands).toEqual([]);
  });

  it.each([
    ["get_post", { id: "../../user" }, "missing_id"],
    ["update_page", { id: "../../user" }, "missing_id"],
    ["publish_post_with_approval", { id: 0 }, "missing_id"],
    ["set_featured_media", { post_id: "../../user", media_id: 7 }, "missing_post_id_or_media_id"],
    ["create_category_with_approval", {}, "missing_name"],
  ])("%s %j is refused with nothing sent", async (name, args, error) => {
    expect(await run(name, args)).toEqual({ success: false, output: "", error });
    expect(commands).toEqual([]);
  });

  it("without a full set of credentials every tool says so and sends nothing", async () => {
    for (const tool of WORDPRESS_TOOLS) {
      expect(await tool.run({ id: 1 }, { WORDPRESS_SITE_URL: wp.url, WORDPRESS_USERNAME: "a" })).toEqual({
        success: false,
        output: "",
        error: "wordpress_not_connected: connect a site (URL + username + application password) first.",
      });
    }
    expect(commands).toEqual([]);
  });

  it("lists terms and items, and says so when there are none", async () => {
    expect((await run("list_posts", { status: "publish", search: "a b" })).output).toBe("No posts found.");
    expect(sent()).toEqual(["GET /blog/wp-json/wp/v2/posts?context=edit&per_page=10&status=publish&search=a%20b"]);
    expect((await run("list_pages")).output).toBe("No pages found.");
    expect((await run("list_tags")).output).toBe("No tags.");
    expect((await run("create_category_with_approval", { name: "Hírek", parent: "1" })).output).toMatch(/^Category created: #\d+ Hírek$/);
    expect((await run("list_categories", { search: "h" })).output).toBe(`#${wp.categories.at(-1)!.id} Hírek (0)`);
    expect((await run("set_featured_media", { id: wp.addItem("post", {}).id, featured_media: "7" })).output).toMatch(/^Featured media 7 set on post #\d+\.$/);
    expect((await run("upload_media")).error).toMatch(/^wordpress_media_upload_unsupported: .*Use set_featured_media with an already-uploaded media id\.$/);
  });
});

describe("WordPress tools named for an approval", () => {
  beforeAll(() => setConnectionToolRiskLookup(connectionToolDeclaredRisk));
  afterAll(() => setConnectionToolRiskLookup(undefined));
  const promising = WORDPRESS_TOOLS.map((t) => t.name).filter((name) => name.endsWith("_with_approval"));

  it("are the publishing, category and tag tools", () => {
    expect(promising).toEqual(["wordpress.publish_post_with_approval", "wordpress.create_category_with_approval", "wordpress.create_tag_with_approval"]);
  });

  it.each(promising.flatMap((tool) => ["semi", "full"].map((mode) => [tool, mode])))("%s asks in %s mode", (tool, mode) => {
    const action = { action: "connection.call", connection: "wordpress", tool, args: { name: "News" } };
    expect(decideApproval(action, policyForAutonomy(mode), mode).decision).toBe("ask");
  });

  it("a draft, whose name promises nothing, still runs at once in semi mode", () => {
    expect(decideApproval({ action: "connection.call", connection: "wordpress", tool: "wordpress.create_draft", args: {} }, policyForAutonomy("semi"), "semi").decision).toBe("auto");
  });
});
