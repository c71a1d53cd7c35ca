import { defineConfig } from "vitest/config";

// The main window's page is index.html (the application); overlay.html, border.html, the logo and the
// template images are copied from public/ unchanged. dist/ is compressed into the native asset table.
export default defineConfig({
  esbuild: { jsx: "automatic" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
    // Some cases run the sanitized native commands or a local back end; a loaded 2-core machine is slow.
    testTimeout: 60_000,
    hookTimeout: 120_000,
  },
});
