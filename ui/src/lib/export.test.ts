import { describe, expect, it } from "vitest";
import { exportName, exportText, saveReport, savedText } from "./export";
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

  it("saves through the save dialog, named after the host, and says where", async () => {
    const calls: unknown[] = [];
    const path = await saveReport({ final_url: "https://example.com/a", score: 2 } as PageReport, async (options, contents) => {
      calls.push(options, contents);
      return "/home/u/tavro-mox-example.com.json";
    });
    expect(path).toBe("/home/u/tavro-mox-example.com.json");
    expect(calls[0]).toMatchObject({ default_name: "tavro-mox-example.com.json", filters: [{ name: "JSON", extensions: ["json"] }] });
    expect(JSON.parse(calls[1] as string)).toMatchObject({ score: 2 });
    expect(savedText(path!)).toBe("Saved to /home/u/tavro-mox-example.com.json.");
  });
});
