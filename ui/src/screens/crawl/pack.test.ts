import { describe, expect, it, vi } from "vitest";
import { siteReport } from "../../testing/fixtures";

vi.mock("../../lib/report/html", () => ({
  siteReportHtml: (input: { agency: string }) => `<html>${input.agency}</html>`,
}));

const { writeAgencyPack, PACK_DIALOG_TITLE } = await import("./pack");

describe("the agency pack", () => {
  const result = { dir: "/home/you/acme-mox-pack-2026-12-16", files: ["README.md", "llms.txt"], skipped: ["The report: it could not be rendered."] };
  const rows = [
    { name: "a cancelled dialog does nothing", folder: async () => null, write: async () => result, want: { kind: "cancelled" }, calls: 0 },
    {
      name: "a dialog failure is its message",
      folder: () => Promise.reject(new Error("no portal")),
      write: async () => result,
      want: { kind: "failed", message: "no portal" },
      calls: 0,
    },
    {
      name: "the written pack is summed up",
      folder: async () => "/home/you",
      write: async () => result,
      want: {
        kind: "written",
        summary: { dir: result.dir, files: " — 2 files: README.md · llms.txt", skipped: result.skipped },
      },
      calls: 1,
    },
    {
      name: "an export failure is its message",
      folder: async () => "/home/you",
      write: () => Promise.reject(new Error("Pick a folder to put the pack in.")),
      want: { kind: "failed", message: "Pick a folder to put the pack in." },
      calls: 1,
    },
  ];
  for (const row of rows) {
    it(row.name, async () => {
      const titles: string[] = [];
      const exports: unknown[][] = [];
      const got = await writeAgencyPack(siteReport(), 4, 9, {
        chooseFolder: (title) => {
          titles.push(title);
          return row.folder();
        },
        exportPack: (...args) => {
          exports.push(args);
          return row.write();
        },
        agencyName: async () => "Acme",
        shareOfVoice: () => Promise.reject(new Error("none")),
        probes: async () => [],
        comparisons: async () => [],
        now: () => new Date("2026-12-16T12:00:00Z"),
      });
      expect(got).toEqual(row.want);
      expect(titles).toEqual([PACK_DIALOG_TITLE]);
      expect(exports).toEqual(row.calls ? [[4, 9, "/home/you", "<html>Acme</html>"]] : []);
    });
  }
});
