// The runtime's own cases: the codec, commands, events, translations and plural rules, page
// errors and the window operations, each against a stand-in for the shell's routes.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
    // Nothing here waits on time (fake timers where a rule does); a case that re-imports modules
    // can still need more than the default 5 s on a loaded two-core machine.
    testTimeout: 30_000,
  },
});
