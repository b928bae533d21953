import { describe, expect, it, vi } from "vitest";
import { citationRow, gapReport, shareOfVoice, siteReport } from "../../testing/fixtures";

const built = vi.hoisted(() => ({ inputs: [] as unknown[] }));
vi.mock("../../lib/report/html", () => ({
  siteReportHtml: (input: { agency: string }) => {
    built.inputs.push(input);
    return `<html>${input.agency}</html>`;
  },
}));

const { openSitePdf } = await import("./pdf");

describe("the site report's PDF", () => {
  const now = new Date("2026-03-01T12:00:00Z");
  const fail = () => Promise.reject(new Error("unavailable"));
  const share = shareOfVoice();
  const probes = [citationRow()];
  const comparisons = [gapReport()];

  const rows = [
    {
      name: "a project's reads all go in",
      project: 4,
      reads: { agency: async () => "Acme", share: async () => share, probes: async () => probes, comparisons: async () => comparisons },
      want: { agency: "Acme", share, probes, comparisons },
      open: async () => "/tmp/r.html",
      alerts: [] as string[],
    },
    {
      name: "failed reads go in empty",
      project: 4,
      reads: { agency: fail, share: fail, probes: fail, comparisons: fail },
      want: { agency: "", share: null, probes: [], comparisons: [] },
      open: async () => "/tmp/r.html",
      alerts: [],
    },
    {
      name: "without a project nothing of a project is read; an open failure is alerted",
      project: 0,
      reads: { agency: async () => "Acme", share: async () => share, probes: async () => probes, comparisons: async () => comparisons },
      want: { agency: "Acme", share: null, probes: [], comparisons: [] },
      open: () => Promise.reject(new Error("disk full")),
      alerts: ["disk full"],
    },
  ];
  for (const row of rows) {
    it(row.name, async () => {
      built.inputs.length = 0;
      const site = siteReport();
      const asked: number[] = [];
      const alerts: string[] = [];
      await openSitePdf(site, row.project, {
        agencyName: row.reads.agency,
        shareOfVoice: (id) => (asked.push(id), row.reads.share()),
        probes: (id) => (asked.push(id), row.reads.probes()),
        comparisons: (id) => (asked.push(id), row.reads.comparisons()),
        openReport: row.open,
        alert: (m) => alerts.push(m),
        now: () => now,
      });
      expect(built.inputs).toEqual([{ site, ...row.want, now }]);
      expect(asked.every((id) => id === row.project)).toBe(true);
      if (row.project === 0) expect(asked).toEqual([]);
      expect(alerts).toEqual(row.alerts);
    });
  }
});
