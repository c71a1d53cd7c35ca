import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["tests/**/*.test.ts"],
    // Each file starts its own back end; two at a time keeps a 2-core machine responsive.
    maxWorkers: 2,
    minWorkers: 1,
    // A bound for a case that hangs, not a speed check: a loaded 2-core machine makes some cases slow.
    testTimeout: 120_000,
    // Back ends start in hooks; a loaded machine only makes that slower.
    hookTimeout: 240_000,
  },
});
