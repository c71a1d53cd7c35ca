// Pages in public/ are copied into the build unchanged, so what they load must be there too.
import { readFileSync, readdirSync, existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const publicDir = join(dirname(fileURLToPath(import.meta.url)), "../../public");

describe("pages copied from public/", () => {
  for (const name of readdirSync(publicDir).filter((f) => f.endsWith(".html"))) {
    it(`${name} loads only files that are in the build`, () => {
      const html = readFileSync(join(publicDir, name), "utf8");
      const loaded = [...html.matchAll(/<(?:script|link)\b[^>]*\b(?:src|href)="([^"]+)"/g)].map((m) => m[1]);
      const missing = loaded.filter((src) => !/^[a-z]+:/.test(src) && !existsSync(join(publicDir, src.replace(/^\//, ""))));
      expect(missing).toEqual([]);
    });
  }
});
