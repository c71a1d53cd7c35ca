import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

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
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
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
  },
});
