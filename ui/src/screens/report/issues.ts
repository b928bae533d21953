// The checks as a list of what to fix: within each category the failures first, then the
// warnings, then the rest in their own order; the "issues only" view keeps just the first two;
// and under a check, the elements of the page behind it as far as the report holds them.
import type { Check, PageReport } from "../../lib/api";
import { checkGroups, type CheckGroup, verdictText } from "./view";

const RANK: Record<string, number> = { fail: 0, warn: 1 };
const rank = (c: Check) => RANK[c.status] ?? 2;

/** Whether a check is an issue (a failure or a warning). */
export function isIssue(c: Check): boolean {
  return rank(c) < 2;
}

/** The groups with issues first in each; with `issuesOnly` only issues, and no empty group. */
export function issueGroups(checks: Check[], issuesOnly: boolean): CheckGroup[] {
  return checkGroups(checks)
    .map((g) => {
      const sorted = g.checks.map((c, i) => ({ c, i })).sort((a, b) => rank(a.c) - rank(b.c) || a.i - b.i);
      const kept = sorted.map((x) => x.c).filter((c) => !issuesOnly || isIssue(c));
      return { ...g, checks: kept };
    })
    .filter((g) => g.checks.length > 0);
}

/** "{f} failing · {w} warnings", or the word that nothing needs fixing. */
export function issueSummary(checks: Check[]): string {
  const fail = checks.filter((c) => c.status === "fail").length;
  const warn = checks.filter((c) => c.status === "warn").length;
  if (fail + warn === 0) return checks.length ? "Nothing to fix" : "";
  return `${fail} failing · ${warn} ${warn === 1 ? "warning" : "warnings"}`;
}

export interface Element {
  text: string;
  /** An address the row names. */
  url?: string;
  bad?: boolean;
}

/** The most elements listed under one check; the rest are counted. */
export const ELEMENTS_SHOWN = 10;

/** The elements of the page behind an issue, as far as the report holds them; none for a pass. */
export function checkElements(check: Check, r: PageReport): Element[] {
  if (!isIssue(check)) return [];
  const res = r.resources;
  switch (check.id) {
    case "outbound_links":
      return [
        ...res.dead.map((d) => ({ text: verdictText(d), url: d.url, bad: true })),
        ...res.insecure.map((url) => ({ text: "http", url })),
      ];
    case "canonical":
    case "canonical_live":
      if (res.canonical) return [{ text: verdictText(res.canonical), url: res.canonical.url, bad: res.canonical.verdict !== "ok" }];
      return r.canonical ? [{ text: "canonical", url: r.canonical }] : [];
    case "og_image_live":
      return res.og_image ? [{ text: verdictText(res.og_image.link), url: res.og_image.link.url, bad: true }] : [];
    case "entity_graph":
      return (res.entity?.same_as ?? []).filter((s) => s.verdict === "dead").map((s) => ({ text: verdictText(s), url: s.url, bad: true }));
    case "h1":
      return r.h1.map((text) => ({ text: `<h1> ${text}` }));
    case "title":
    case "kw_title":
      return r.title ? [{ text: `<title> ${r.title}` }] : [];
    case "description":
    case "kw_desc":
      return r.meta_description ? [{ text: `description: ${r.meta_description}` }] : [];
    case "alt":
      if (r.images_missing_alt <= 0) return [];
      return [
        { text: `${r.images_missing_alt} of ${r.image_count} images have no alt text` },
        ...(r.missing_alt_sources ?? []).map((src) => (src ? { text: "<img>", url: src } : { text: "<img> without src" })),
      ];
    default:
      if (check.id.startsWith("hreflang")) return r.hreflang.map((a) => ({ text: a.hreflang, url: a.href }));
      return [];
  }
}

/** The elements shown and the line counting the rest ("" when all are shown). */
export function shownElements(all: Element[]): { shown: Element[]; more: string } {
  const shown = all.slice(0, ELEMENTS_SHOWN);
  const rest = all.length - shown.length;
  return { shown, more: rest > 0 ? `and ${rest} more` : "" };
}
