import { describe, expect, it, vi } from "vitest";
import { pageReport } from "../../report/fixtures";

const built = vi.hoisted(() => ({ inputs: [] as unknown[] }));
vi.mock("../../report/html", () => ({
  pageReportHtml: (input: { agency: string }) => {
    built.inputs.push(input);
    return `<html>${input.agency}</html>`;
  },
}));

const { openPdf } = await import("./pdf");

describe("the PDF action", () => {
  const now = new Date("2026-03-01T12:00:00Z");
  const rows = [
    { name: "branded", agency: async () => "Acme Agency", open: async () => "/tmp/r.html", brand: "Acme Agency", alerts: [] },
    {
      name: "settings unreadable: unbranded",
      agency: async () => Promise.reject(new Error("no settings")),
      open: async () => "/tmp/r.html",
      brand: "",
      alerts: [],
    },
    {
      name: "opening fails: the alert tells why",
      agency: async () => "",
      open: async () => Promise.reject(new Error('tavro command "open_report" failed: disk full')),
      brand: "",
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
        openReport: (html) => (opened.push(html), row.open()),
        alert: (m) => alerts.push(m),
        now: () => now,
      });
      // The probe history and the comparisons go in empty: this build has neither.
      expect(built.inputs).toEqual([{ report, agency: row.brand, probes: [], comparisons: [], now }]);
      expect(opened).toEqual([`<html>${row.brand}</html>`]);
      expect(alerts).toEqual(row.alerts);
    });
  }
});
