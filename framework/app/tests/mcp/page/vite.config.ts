// Builds the fixture's page into the files the suite's executable embeds: index.html, one
// script bundle and one style sheet under assets/, and icon.svg, in the folder TAVRO_UI_OUT
// names (the build tree's).
import { defineConfig } from "vite";

export default defineConfig({
  base: "./",
  build: {
    outDir: process.env.TAVRO_UI_OUT ?? "dist",
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: false,
    target: "es2022",
    rollupOptions: {
      output: { inlineDynamicImports: true, assetFileNames: "assets/index-[hash][extname]" },
    },
  },
});
