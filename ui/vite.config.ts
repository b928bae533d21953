// Builds the page into the four files the executable embeds: index.html, one script bundle and
// one style sheet under assets/, and icon.svg. The build writes to the folder named by
// TAVRO_UI_OUT (the build tree's, so nothing built lands in the sources), else to dist/.
import { svelte } from "@sveltejs/vite-plugin-svelte";
import { defineConfig } from "vitest/config";

export default defineConfig({
  base: "./",
  plugins: [svelte()],
  build: {
    outDir: process.env.TAVRO_UI_OUT ?? "dist",
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: false,
    target: "es2022",
    // One bundle and one style sheet, both named "index-<fingerprint>" so that the shell may
    // let the web view keep them for a year.
    rollupOptions: {
      output: { inlineDynamicImports: true, assetFileNames: "assets/index-[hash][extname]" },
    },
  },
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
    // Nothing here waits on time (fake timers where a rule does); a case that re-imports modules
    // can still need more than the default 5 s on a loaded two-core machine.
    testTimeout: 30_000,
  },
});
