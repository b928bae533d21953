import { describe, expect, it } from "vitest";
import { deleteCrawlQuestion, deleteProjectQuestion, deleteReportQuestion } from "./deletions";

describe("the questions before a deletion", () => {
  it.each([
    {
      q: deleteReportQuestion({ url: "https://a.test/", created_at: "2026-03-01 10:00" }),
      title: "Delete this analysis?",
      message: "The analysis of https://a.test/ from 2026-03-01 10:00 is deleted for good.",
    },
    {
      q: deleteCrawlQuestion({ seed_url: "https://a.test/", pages: 1, created_at: "2026-03-01" }),
      title: "Delete this crawl?",
      message: "The crawl of https://a.test/ from 2026-03-01 and its 1 page report are deleted for good.",
    },
    {
      q: deleteCrawlQuestion({ seed_url: "https://a.test/", pages: 12, created_at: "2026-03-01" }),
      title: "Delete this crawl?",
      message: "The crawl of https://a.test/ from 2026-03-01 and its 12 page reports are deleted for good.",
    },
  ])("$title", ({ q, title, message }) => {
    expect(q).toEqual({ title, message, okLabel: "Delete", cancelLabel: "Cancel", danger: true });
  });

  it("names the project", () => {
    expect(deleteProjectQuestion({ name: "Acme" }).title).toBe("Delete Acme?");
  });
});
