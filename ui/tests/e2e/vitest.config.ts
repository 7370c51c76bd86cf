import { defineConfig } from "vitest/config";

// The built page against the real native side through velmora-devserver (tests/e2e/run).
export default defineConfig({
  test: {
    root: new URL(".", import.meta.url).pathname,
    environment: "node",
    include: ["*.test.ts"],
    testTimeout: 90_000,
    hookTimeout: 90_000,
    fileParallelism: false,
  },
});
