// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { decideApproval, policyForAutonomy, setConnectionToolRiskLookup } from "../../src/agent/core/risk";
import { BILLINGO_MANIFEST } from "../../src/tools/billingo";
import type { ToolPackManifest } from "../../src/tools/frame";
import { GITHUB_MANIFEST } from "../../src/tools/github";
import { GOOGLE_WORKSPACE_MANIFEST } from "../../src/tools/google";
import { HUBSPOT_MANIFEST } from "../../src/tools/hubspot";
import { NOTION_MANIFEST } from "../../src/tools/notion";
import { WOOCOMMERCE_MANIFEST } from "../../src/tools/woocommerce";
import { WORDPRESS_MANIFEST } from "../../src/tools/wordpress";
import { X_MANIFEST } from "../../src/tools/x";

const PACKS: ToolPackManifest[] = [BILLINGO_MANIFEST, GITHUB_MANIFEST, GOOGLE_WORKSPACE_MANIFEST, HUBSPOT_MANIFEST, NOTION_MANIFEST, WOOCOMMERCE_MANIFEST, WORDPRESS_MANIFEST, X_MANIFEST];
const CLAIMS_APPROVAL = /approval is required|requires (strong )?approval|approval-gated/i;

describe("tool descriptions and the approval policy", () => {
  const declared = new Map(PACKS.flatMap((pack) => pack.tools.map((tool) => [tool.name, tool.risk] as const)));
  beforeAll(() => setConnectionToolRiskLookup((name) => declared.get(name)));
  afterAll(() => setConnectionToolRiskLookup(undefined));
  const semi = (pack: ToolPackManifest, tool: string) => decideApproval({ action: "connection.call", connection: pack.id, tool, args: {} }, policyForAutonomy("semi"), "semi").decision;

  // The model plans around these sentences: a tool said to ask must be one the default mode asks about.
  it.each(PACKS.map((pack) => [pack.id, pack] as const))("%s claims an approval only where the semi mode asks one", (_id, pack) => {
    const wrong = pack.tools.filter((tool) => CLAIMS_APPROVAL.test(tool.description) && semi(pack, tool.name) !== "ask");
    expect(wrong.map((tool) => `${tool.name} (${tool.risk})`)).toEqual([]);
  });
});
