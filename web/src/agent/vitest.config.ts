import { defineConfig } from "vitest/config";

// The agent's tests and benchmark, from web/:
//   npx vitest run --config src/agent/vitest.config.ts
//   npx vitest bench --run --config src/agent/vitest.config.ts
export default defineConfig({
  root: new URL("../..", import.meta.url).pathname,
  test: {
    include: ["src/agent/**/*.test.ts"],
    environment: "node",
    setupFiles: ["src/agent/testing/setup.ts"],
    benchmark: { include: ["bench/agent-*.bench.ts"] },
    // Kept workers with a fresh vm context per file (own module graph and mocks): a new Node process for
    // every file cost more processor time than most of the files' cases.
    pool: "vmForks",
    // Several files start their own local back end; two at a time keeps a 2-core machine responsive.
    maxWorkers: 2,
    minWorkers: 1,
    // Cases that run the sanitized native commands take tens of seconds on a loaded 2-core machine, minutes
    // under a heavy load; the bound is for a case that hangs.
    testTimeout: 300_000,
    hookTimeout: 180_000,
  },
});
