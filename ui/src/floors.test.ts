// The interface's folders as floors: the shell (the frame, the rail, the top bar, the screen
// registry and the stores' composition) may import the screens and the lib floor; a screen may
// import its own folder, the lib floor and the screens it declares it embeds below; the lib floor
// (the back end's commands, the runtime, the shared rules, components and stores) imports
// neither. Test fixtures live in testing/, which only the tests import. An import that climbs
// back up fails here.
import { describe, expect, it } from "vitest";

/** Every source file's text, by its path from here ("./lib/api.ts"). */
const SOURCES = import.meta.glob<string>(["./**/*.ts", "./**/*.svelte"], { query: "?raw", import: "default", eager: true });

/** The other screens a screen draws inside its own: the crawl opens a page's report in place. */
const EMBEDS: Record<string, readonly string[]> = {
  crawl: ["report"],
  draft: ["report"],
};

type Floor = "entry" | "shell" | "lib" | "testing" | "styles" | `screen:${string}`;

/** The floor of a path from here, split into its names. */
function floorOf(path: string[]): Floor {
  const [top, name] = path;
  if (top === "screens") return `screen:${name}`;
  if (top === "shell" || top === "lib" || top === "testing" || top === "styles") return top;
  return "entry";
}

/** Whether `from` may import `to`; tests may also import the fixtures. */
function allowed(from: Floor, to: Floor, test: boolean): boolean {
  if (from === to || to === "lib") return true;
  if (to === "testing") return test;
  if (from === "entry") return to === "shell" || to === "styles";
  if (from === "shell") return to.startsWith("screen:");
  if (from.startsWith("screen:") && to.startsWith("screen:")) {
    return (EMBEDS[from.slice("screen:".length)] ?? []).includes(to.slice("screen:".length));
  }
  return false;
}

/**
 * The import path `imported`, taken from the folder `dir` (names from here); null when it leaves
 * ui/src.
 */
function resolvePath(dir: string[], imported: string): string[] | null {
  const path = [...dir];
  for (const name of imported.split("/")) {
    if (name === "..") {
      if (path.length === 0) return null;
      path.pop();
    } else if (name !== ".") path.push(name);
  }
  return path;
}

/** The relative specifiers a file imports: static, dynamic, side-effect and mocked modules. */
export function relativeImports(text: string): string[] {
  const found: string[] = [];
  const forms = [
    /\b(?:import|export)\s[^"'`;]*?\bfrom\s*["']([^"']+)["']/g,
    /\bimport\s*["']([^"']+)["']/g,
    /\b(?:import|vi\.mock)\(\s*["']([^"']+)["']/g,
  ];
  for (const form of forms) for (const m of text.matchAll(form)) if (m[1].startsWith(".")) found.push(m[1]);
  return found;
}

describe("the interface's floors", () => {
  it("finds every form of import", () => {
    // Written with % for the quotes, so that this file's own scan below does not read them.
    const text = [
      "import { a } from %../lib/api%;",
      "import type {\n  B,\n} from %../shell/screens%;",
      "import %./styles/shell.css%;",
      "const { C } = await import(%./c.svelte%);",
      "vi.mock(%../lib/report/html%, () => ({}));",
      "export { d } from %./d%;",
      "import { e } from %svelte%;",
    ]
      .join("\n")
      .replaceAll("%", '"');
    expect(relativeImports(text).sort()).toEqual(
      ["../lib/api", "../shell/screens", "./styles/shell.css", "./c.svelte", "../lib/report/html", "./d"].sort(),
    );
  });

  it("tells a climb back up from an import down or within a floor", () => {
    const rows: [Floor, Floor, boolean, boolean][] = [
      ["shell", "screen:crawl", false, true],
      ["shell", "lib", false, true],
      ["screen:crawl", "lib", false, true],
      ["screen:crawl", "screen:report", false, true],
      ["screen:report", "screen:crawl", false, false],
      ["screen:trends", "shell", false, false],
      ["lib", "shell", false, false],
      ["lib", "screen:crawl", false, false],
      ["lib", "testing", false, false],
      ["lib", "testing", true, true],
      ["testing", "screen:crawl", true, false],
      ["entry", "shell", false, true],
      ["entry", "screen:launcher", false, false],
    ];
    for (const [from, to, test, want] of rows) expect(allowed(from, to, test), `${from} → ${to}`).toBe(want);
  });

  it("no import in ui/src climbs back up", () => {
    const climbs: string[] = [];
    const files = Object.entries(SOURCES);
    expect(files.length).toBeGreaterThan(0);
    for (const [file, text] of files) {
      const path = file.split("/").slice(1);
      const from = floorOf(path);
      const test = file.endsWith(".test.ts");
      for (const imported of relativeImports(text)) {
        const target = resolvePath(path.slice(0, -1), imported);
        const to = target ? floorOf(target) : null;
        if (to && allowed(from, to, test)) continue;
        climbs.push(`${file} imports ${imported} (${from} → ${to ?? "outside ui/src"})`);
      }
    }
    expect(climbs).toEqual([]);
  });
});
