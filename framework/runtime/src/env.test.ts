import { describe, expect, it } from "vitest";
import pkg from "../package.json" with { type: "json" };
import { version, versionWarning } from "./env";

describe("the runtime's version", () => {
  it("is the one the package is published under", () => {
    expect(version).toBe(pkg.version);
  });

  it("warns only when the shell announces another one", () => {
    const rows: Array<[string | undefined, boolean]> = [
      [undefined, false],
      ["", false],
      [version, false],
      ["0.0.1", true],
    ];
    for (const [shell, warns] of rows) {
      const warning = versionWarning(shell);
      expect(warning !== undefined, String(shell)).toBe(warns);
      if (warns) expect(warning).toContain(`${version} but the shell is ${shell}`);
    }
  });
});
