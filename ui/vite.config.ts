import { defineConfig } from "vitest/config";
import type { Plugin } from "vite";

// A classic deferred script loads from any origin the shell serves the page from (a custom
// scheme, a virtual host, a file), where module scripts and CORS attributes may be refused.
const classicScript = (): Plugin => ({
  name: "velmora-classic-script",
  apply: "build",
  transformIndexHtml: {
    order: "post",
    handler: (html) => html.replace(/<script type="module" crossorigin/g, "<script defer").replace(/ crossorigin/g, ""),
  },
});

// The native shell embeds dist/ by fixed file names, so nothing is hashed.
export default defineConfig({
  base: "./",
  plugins: [classicScript()],
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        format: "iife",
        entryFileNames: "assets/index.js",
        chunkFileNames: "assets/[name].js",
        assetFileNames: (asset) =>
          asset.names.some((n) => n.endsWith(".css")) ? "assets/index.css" : "assets/[name][extname]",
      },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
