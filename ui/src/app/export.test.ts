import { describe, expect, it } from "vitest";
import { exportName, exportText } from "./export";
import type { PageReport } from "./api";

describe("JSON export", () => {
  it("names the file after the final URL's host, else site", () => {
    const rows = [
      ["https://www.example.com/a?b=1", "tavro-mox-www.example.com.json"],
      ["http://[::1]:8080/", "tavro-mox-[::1].json"],
      ["", "tavro-mox-site.json"],
      ["not a url", "tavro-mox-site.json"],
    ];
    for (const [final_url, name] of rows) expect(exportName({ final_url })).toBe(name);
  });

  it("indents with two spaces", () => {
    expect(exportText({ score: 1 } as PageReport)).toBe('{\n  "score": 1\n}');
  });
});
