import { defineConfig } from "vitest/config";

// The agent's tests and benchmark, from web/:
//   npx vitest run --config src/agent/vitest.config.ts
//   npx vitest bench --run --config src/agent/vitest.config.ts
export default defineConfig({
  root: new URL("../..", import.meta.url).pathname,
  test: {
    include: ["src/agent/**/*.test.ts", "src/chat/**/*.test.ts"],
    environment: "node",
    benchmark: { include: ["bench/agent-*.bench.ts"] },
    testTimeout: 30_000,
    hookTimeout: 90_000,
  },
});
