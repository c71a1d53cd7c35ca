// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { startWordpressStandin, type WordpressStandin } from "../../../../tools/standins/services/wordpress";
import { hasNativeInvoke, installNativeBridge } from "../../../src/agent/tools/testing/bridge";
import { WORDPRESS_TOOLS } from "../../../src/tools/wordpress";

const run = (name: string, args: Record<string, unknown>, secrets: Record<string, string>) => WORDPRESS_TOOLS.find((t) => t.name === `wordpress.${name}`)!.run(args, secrets);

describe.skipIf(!hasNativeInvoke())("WordPress pack on the real http_request command", () => {
  let wp: WordpressStandin;
  let elsewhere: WordpressStandin;
  let uninstall: () => void;

  beforeAll(async () => {
    wp = await startWordpressStandin({ username: "szerkesztő", password: "jelszó ÁÉ 1234", path: "/site" });
    elsewhere = await startWordpressStandin();
    uninstall = installNativeBridge();
  });
  afterAll(async () => {
    uninstall?.();
    await wp?.stop();
    await elsewhere?.stop();
  });
  beforeEach(() => {
    wp.redirectTo = null;
    elsewhere.requests.length = 0;
  });

  it("creates, reads back and publishes a draft with UTF-8 credentials", async () => {
    const secrets = { ...wp.settings(), WORDPRESS_SITE_URL: `${wp.settings().WORDPRESS_SITE_URL}/` };
    const created = await run("create_draft", { title: "Árvíztűrő", content: "tükörfúrógép" }, secrets);
    expect(created.output).toMatch(/^Draft created: #\d+ "Árvíztűrő" status=draft /);
    const id = created.details!.id as number;
    expect((await run("get_post", { id }, secrets)).details).toMatchObject({ id, status: "draft" });
    expect((await run("publish_post_with_approval", { id }, secrets)).output).toMatch(new RegExp(`^Published: #${id} "Árvíztűrő" status=publish `));
  });

  it("does not follow a redirect with the credentials", async () => {
    wp.redirectTo = elsewhere.url;
    expect((await run("list_posts", {}, wp.settings())).error).toMatch(/^wordpress_api_301: /);
    expect(elsewhere.requests).toEqual([]);
  });
});
