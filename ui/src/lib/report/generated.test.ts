import { describe, expect, it } from "vitest";
import { generatedView, packSummary } from "./generated";

describe("generatedView", () => {
  it.each([
    [
      { suggested_path: "", content: "", provenance: "", note: "The page has no title." },
      { kind: "note", note: "The page has no title." },
    ],
    [
      { suggested_path: "public/llms.txt", content: "# Site\n", provenance: "Built from crawl #3.", note: "" },
      { kind: "content", provenance: "Built from crawl #3.", content: "# Site\n", path: "public/llms.txt" },
    ],
  ])("shows %j as %j", (result, view) => {
    expect(generatedView(result)).toEqual(view);
  });
});

describe("packSummary", () => {
  it.each([
    [["README.md"], " — 1 file: README.md"],
    [["README.md", "llms.txt", "schema/faq-home.html"], " — 3 files: README.md · llms.txt · schema/faq-home.html"],
  ])("lists %j", (files, line) => {
    const summary = packSummary({ dir: "/home/you/acme-mox-pack-2026-12-16", files, skipped: ["The report."] });
    expect(summary).toEqual({ dir: "/home/you/acme-mox-pack-2026-12-16", files: line, skipped: ["The report."] });
  });
});
