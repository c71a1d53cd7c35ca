import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["tests/**/*.test.ts"],
    // Each file starts its own back end; two at a time keeps a 2-core machine responsive.
    maxWorkers: 2,
    minWorkers: 1,
    testTimeout: 30_000,
    // Back ends start in hooks; a loaded machine only makes that slower.
    hookTimeout: 240_000,
  },
});
