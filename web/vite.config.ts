import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

const OWN_PROCESS = [
  "tests/connections/credentials.test.ts",
  "tests/connections/desktop-oauth.test.ts",
  "tests/connections/oauth.test.ts",
  "tests/connections/page/connect-oauth.test.tsx",
  "tests/connections/sign-in-leave.test.tsx",
  "tests/mcp/agent-access.test.ts",
  "tests/mcp/http-client.test.ts",
  "tests/mcp/provider-flows.test.ts",
  "tests/mcp/real-server-behaviour.test.ts",
  "tests/mcp/reference-tools.test.ts",
  "tests/shell/service-fetch.test.ts",
];

// The main window's page is index.html (the application); overlay.html, border.html, the logo and the
// template images are copied from public/ unchanged. dist/ is compressed into the native asset table.
export default defineConfig({
  esbuild: { jsx: "automatic" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // The page is read from the binary's own asset table, never over a network: chunk size costs nothing.
    chunkSizeWarningLimit: 8192,
    rollupOptions: {
      onwarn(warning, warn) {
        // A module imported both ways simply stays in the chunk that has it; nothing to act on.
        if (warning.plugin === "vite:reporter" && warning.message.includes("dynamic import will not move module")) return;
        warn(warning);
      },
    },
  },
  test: {
    environment: "jsdom",
    setupFiles: ["tests/setup-timeouts.ts"],
    // Vitest's own default leaves one processor free, so a 2-core machine would run one file at a time; most
    // files wait on jsdom, native commands or a back end rather than on the processor, so use them all (two at
    // least), beside the agent suite and the end-to-end run.
    maxWorkers: Math.max(2, availableParallelism()),
    minWorkers: 1,
    // Some cases run the sanitized native commands or a local back end; a loaded 2-core machine is slow.
    // A bound for a case that hangs, not a speed check: the heaviest page cases take over a minute there,
    // and cases that start native commands several minutes under a heavy load.
    testTimeout: 300_000,
    hookTimeout: 300_000,
    // A fresh process per file spent most of the suite's processor time starting Node and loading jsdom and
    // Testing Library again; vmForks keeps each worker and gives every file a fresh context instead, still
    // with its own module graph and mocks. The files below need Node's own fetch and stream classes or load
    // the stand-in servers' CommonJS dependencies, which a vm context does not give them, so they keep a
    // process of their own.
    projects: [
      { extends: true, test: { name: "vm", pool: "vmForks", include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"], exclude: OWN_PROCESS } },
      { extends: true, test: { name: "forks", pool: "forks", include: OWN_PROCESS } },
    ],
  },
});
