// @vitest-environment node
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { hasNativeInvoke, installNativeBridge } from "../../src/agent/tools/testing/bridge";
import {
  type ArtifactCardModel,
  listArtifacts,
  loadArtifactSourceModel,
  normalizeArtifactManifest,
  parseArtifactManifest,
  toBytes,
} from "../../src/artifacts/model";
import { asSlideDeck, resolveDeckTheme } from "../../src/artifacts/slides";
import { invoke } from "../../src/shell/ipc";

const deck = {
  title: "Launch Plan",
  themeId: "premium-dark",
  theme: { accent: "22D3EE" },
  slides: [
    { type: "title", title: "Launch Plan", subtitle: "Q4" },
    { type: "bullets", title: "Goals", bullets: ["Ship", "Learn"] },
    { type: "closing", title: "Thanks" },
  ],
};

describe.skipIf(!hasNativeInvoke())("artifact views on the real artifact commands", () => {
  let root: string;
  let uninstall: () => void;
  let card: ArtifactCardModel;

  beforeAll(async () => {
    root = mkdtempSync(join(tmpdir(), "varnok-artifact-views-"));
    uninstall = installNativeBridge({ HOME: join(root, "home"), XDG_DATA_HOME: join(root, "data"), LOCALAPPDATA: join(root, "local") });
    const answer = await invoke<string>("artifact_render_pptx", { title: "Launch Plan", model: deck });
    const manifest = parseArtifactManifest(answer);
    expect(manifest).toBeDefined();
    card = normalizeArtifactManifest(manifest!);
  }, 60_000);

  afterAll(() => {
    uninstall?.();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it("lists the rendered deck as a card that matches its manifest", async () => {
    const cards = (await listArtifacts()).map(normalizeArtifactManifest);
    expect(cards.map((c) => c.id)).toEqual([card.id]);
    expect(card).toMatchObject({ kind: "pptx", status: "ready", fileName: "Launch-Plan.pptx", slideCount: 3 });
    expect(card.mimeType).toBe("application/vnd.openxmlformats-officedocument.presentationml.presentation");
  });

  it("reads back the deck model the preview draws", async () => {
    const model = asSlideDeck(await loadArtifactSourceModel(card.artifactId));
    expect(model?.slides).toHaveLength(3);
    expect(resolveDeckTheme(model!)).toMatchObject({ name: "Premium Dark", accent: "#22D3EE" });
  });

  it("gets the output's bytes as the file on disk and refuses to overwrite a copy", async () => {
    const bytes = toBytes(await invoke("artifact_get_file_bytes", { artifactId: card.artifactId, fileId: card.fileId ?? null }));
    expect(Buffer.from(bytes).equals(readFileSync(card.localPath!))).toBe(true);
    const target = join(root, "copies", "deck.pptx");
    await expect(invoke("artifact_save_copy", { artifactId: card.artifactId, targetPath: target })).resolves.toBe(target);
    await expect(invoke("artifact_save_copy", { artifactId: card.artifactId, targetPath: target })).rejects.toMatch(/^blocked: target_exists:/);
  });

  it("answers the lookup error for an unknown artifact", async () => {
    await expect(invoke("artifact_get_preview_bytes", { artifactId: "artifact-0" })).rejects.toMatch(/artifact_not_found:artifact-0/);
  });
});
