import { defineConfig } from "vitest/config";

// Real-browser checks of the built page; scripts/screenshots reuses the same harness.
export default defineConfig({
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  test: {
    environment: "node",
    include: process.env.VELMORA_SCREENSHOTS ? ["tests/browser/screenshots.ts"] : ["tests/browser/**/*.test.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
