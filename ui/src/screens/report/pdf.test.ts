import { describe, expect, it, vi } from "vitest";
import { citationRow, gapReport, pageReport } from "../../testing/fixtures";

const built = vi.hoisted(() => ({ inputs: [] as unknown[] }));
vi.mock("../../lib/report/html", () => ({
  pageReportHtml: (input: { agency: string }) => {
    built.inputs.push(input);
    return `<html>${input.agency}</html>`;
  },
}));

const { openPdf } = await import("./pdf");

describe("the PDF action", () => {
  const now = new Date("2026-03-01T12:00:00Z");
  const probe = citationRow({ engine: "claude", cited: true });
  const stored = async () => [probe];
  const gap = gapReport({ competitor_url: "https://rival.test/" });
  const compared = async () => [gap];
  const rows = [
    {
      name: "branded, with the page's probes",
      agency: async () => "Acme Agency",
      probes: stored,
      comparisons: compared,
      open: async () => "/tmp/r.html",
      brand: "Acme Agency",
      history: [probe],
      gaps: [gap],
      alerts: [],
    },
    {
      name: "settings unreadable: unbranded",
      agency: async () => Promise.reject(new Error("no settings")),
      probes: stored,
      comparisons: async () => Promise.reject(new Error("database is locked")),
      open: async () => "/tmp/r.html",
      brand: "",
      history: [probe],
      gaps: [],
      alerts: [],
    },
    {
      name: "probes unreadable: no AI-visibility section",
      agency: async () => "",
      probes: async () => Promise.reject(new Error("database is locked")),
      comparisons: compared,
      open: async () => "/tmp/r.html",
      brand: "",
      history: [],
      gaps: [gap],
      alerts: [],
    },
    {
      name: "opening fails: the alert tells why",
      agency: async () => "",
      probes: stored,
      comparisons: compared,
      open: async () => Promise.reject(new Error('tavro command "open_report" failed: disk full')),
      brand: "",
      history: [probe],
      gaps: [gap],
      alerts: ['tavro command "open_report" failed: disk full'],
    },
  ];
  for (const row of rows) {
    it(row.name, async () => {
      built.inputs.length = 0;
      const report = pageReport();
      const opened: string[] = [];
      const alerts: string[] = [];
      await openPdf(report, {
        agencyName: row.agency,
        probes: row.probes,
        comparisons: row.comparisons,
        openReport: (html) => (opened.push(html), row.open()),
        alert: (m) => alerts.push(m),
        now: () => now,
      });
      expect(built.inputs).toEqual([{ report, agency: row.brand, probes: row.history, comparisons: row.gaps, now }]);
      expect(opened).toEqual([`<html>${row.brand}</html>`]);
      expect(alerts).toEqual(row.alerts);
    });
  }
});
