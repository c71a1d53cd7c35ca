import { defineConfig } from "vitest/config";

// Runs the agent's tests from web/: `npx vitest run --config src/agent/vitest.config.ts`.
export default defineConfig({
  root: new URL("../..", import.meta.url).pathname,
  test: {
    include: ["src/agent/**/*.test.ts", "src/chat/**/*.test.ts"],
    environment: "node",
    testTimeout: 30_000,
    hookTimeout: 90_000,
  },
});
