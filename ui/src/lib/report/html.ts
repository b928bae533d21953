// The branded HTML reports the page hands to the back end, which opens them in the browser or
// writes them into the agency pack: one for a page (`pageReportHtml`) and one for a whole-site
// crawl (`siteReportHtml`). Each is a complete document with one shared style block. Every
// inserted text is escaped, and the document carries no script, event handler or link: its
// Content-Security-Policy allows inline styles and nothing else, so the page-derived texts it
// shows (titles, headings, passages, answer excerpts) cannot run anything where it is opened.
import type { CategoryScore, Check, CitationRow, GapReport, PageReport, ShareOfVoice, SiteReport } from "../api";
import { localeName, platformDisplayName, splitLocale } from "../locale";
import {
  CATEGORY_ORDER,
  categoryName,
  diagnosisWord,
  engineName,
  fidelityWord,
  scoreBand,
  stanceWord,
  type Band,
} from "./words";
import { plural } from "../plural";

/** Escapes &, <, > and the double quote as HTML entities (attributes are always double-quoted). */
export function escapeHtml(s: string): string {
  return s.replace(/[&<>"]/g, (c) => ENTITIES[c]);
}

const ENTITIES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" };

const esc = (value: string | number): string => escapeHtml(String(value));

const GREEN = "#2f9e44";
const AMBER = "#e8950c";
const RED = "#e03131";
const GREY = "#868e96";
const ACCENT = "#ff3e00";
const OTHER_HOST = "#adb5bd";

const BAND_COLOURS: Readonly<Record<Band, string>> = { good: GREEN, fair: AMBER, poor: RED };

/** The colour of a 0–100 score in the reports. */
export function scoreColour(score: number): string {
  return BAND_COLOURS[scoreBand(score)];
}

const PILLS: Readonly<Record<string, { word: string; colour: string }>> = {
  pass: { word: "PASS", colour: GREEN },
  warn: { word: "WARN", colour: AMBER },
  fail: { word: "FAIL", colour: RED },
  info: { word: "INFO", colour: GREY },
};

function pill(word: string, colour: string): string {
  return `<span class="pill" style="background:${colour}">${esc(word)}</span>`;
}

function statusPill(status: string): string {
  const p = Object.hasOwn(PILLS, status) ? PILLS[status] : { word: status.toUpperCase(), colour: GREY };
  return pill(p.word, p.colour);
}

/** A width in percent for a bar, whatever number arrives. */
function barWidth(value: number): number {
  return Number.isFinite(value) ? Math.min(100, Math.max(0, Math.round(value))) : 0;
}

/** "YYYY-MM-DD HH:MM" in the local time of the machine that builds the report. */
function localDateTime(now: Date): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return (
    `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())} ` +
    `${two(now.getHours())}:${two(now.getMinutes())}`
  );
}

/** The locale's English display name ("German (Germany)"), or the locale as it is. */
function marketName(locale: string): string {
  const { language, market } = splitLocale(locale);
  try {
    return localeName(language, market, platformDisplayName("en")) || locale;
  } catch {
    return locale;
  }
}

/** The host without a leading "www" label, or the text as it is when it is no URL. */
function hostOf(url: string): string {
  try {
    return new URL(url).hostname.replace(/^www\./i, "");
  } catch {
    return url;
  }
}

// An address the crawler stored as it serializes them (scheme, host without a port, a path of plain URL
// characters, no query, no fragment) whose path no parser would change: no dot segment, written
// or percent-encoded. Its path is read off the text, where the URL parser takes long enough to
// matter for a grid of ten thousand pages.
const PLAIN_ADDRESS = /^https?:\/\/[A-Za-z0-9.\-]+(\/[A-Za-z0-9\-_~!$&'()*+,;=:@\/%]*)?$/;
const DOT_SEGMENT = /(?:^|\/)(?:\.|%2e){1,2}(?:\/|$)/i;

/** Path and query without "utm_" parameters, or the text as it is when it is no URL. */
export function pagePath(url: string): string {
  const plain = PLAIN_ADDRESS.exec(url);
  if (plain && !DOT_SEGMENT.test(plain[1] ?? "")) return plain[1] || "/";
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return url;
  }
  for (const key of [...parsed.searchParams.keys()]) {
    if (key.startsWith("utm_")) parsed.searchParams.delete(key);
  }
  return parsed.pathname + parsed.search;
}

/** Category ids present, in the category order; ids the order does not know follow as found. */
function presentCategories(ids: string[]): string[] {
  const known: string[] = CATEGORY_ORDER.map((c) => c.id);
  const found = new Set(ids);
  return [...known.filter((id) => found.has(id)), ...[...found].filter((id) => !known.includes(id))];
}

const CSS = [
  "*{box-sizing:border-box}",
  "html{-webkit-print-color-adjust:exact;print-color-adjust:exact}",
  "body{margin:0;background:#fff;color:#212529;",
  "font:14px/1.5 -apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,Helvetica,Arial,sans-serif}",
  ".page{width:820px;max-width:100%;margin:0 auto;padding:32px 0}",
  ".head{display:flex;justify-content:space-between;gap:24px;padding-bottom:16px;border-bottom:3px solid #ff3e00}",
  "h1{margin:0;font-size:24px}h2{margin:28px 0 10px;font-size:18px}h3{margin:18px 0 6px;font-size:15px}",
  ".sub,.muted{color:#868e96}.meta{text-align:right;font-size:12px;color:#495057;word-break:break-all}",
  ".hero{display:flex;align-items:center;gap:32px;margin-top:24px}",
  ".ring{width:110px;height:110px;border:8px solid;border-radius:50%;display:flex;",
  "flex-direction:column;align-items:center;justify-content:center}",
  ".ring b{font-size:32px;line-height:1}.tallies{display:flex;gap:28px}.tallies b{display:block;font-size:24px}",
  ".cat{display:grid;grid-template-columns:140px 1fr 40px;align-items:center;gap:12px;margin:6px 0}",
  ".track{height:8px;background:#f1f3f5;border-radius:4px;overflow:hidden}.track i{display:block;height:100%}",
  ".pill{display:inline-block;min-width:48px;padding:1px 6px;border-radius:4px;color:#fff;",
  "font-size:11px;font-weight:700;text-align:center}",
  ".item{margin:8px 0;padding:8px 10px;border:1px solid #e9ecef;border-radius:6px;break-inside:avoid}",
  ".dot{display:inline-block;width:9px;height:9px;border-radius:50%;margin-right:6px}",
  "table{width:100%;border-collapse:collapse}",
  "th,td{padding:5px 8px;border-bottom:1px solid #e9ecef;text-align:left;vertical-align:top}",
  "tr{break-inside:avoid;page-break-inside:avoid}th{font-size:12px;color:#868e96}",
  ".foot{display:flex;justify-content:space-between;margin-top:36px;padding-top:12px;",
  "border-top:1px solid #dee2e6;color:#868e96;font-size:12px}",
  "@media print{.page{padding:0}}",
].join("");

/** No script, no outside resource: inline styles only. */
const CSP = "default-src 'none'; style-src 'unsafe-inline'";

function documentHtml(title: string, body: string): string {
  return [
    "<!DOCTYPE html>",
    '<html lang="en">',
    "<head>",
    '<meta charset="utf-8">',
    `<meta http-equiv="Content-Security-Policy" content="${CSP}">`,
    `<title>${esc(title)}</title>`,
    `<style>${CSS}</style>`,
    "</head>",
    "<body>",
    `<div class="page">${body}</div>`,
    "</body>",
    "</html>",
    "",
  ].join("\n");
}

function head(title: string, subtitle: string, meta: string[]): string {
  const lines = meta.map((m) => `<div>${m}</div>`).join("");
  return (
    `<header class="head"><div><h1>${esc(title)}</h1><div class="sub">${esc(subtitle)}</div></div>` +
    `<div class="meta">${lines}</div></header>`
  );
}

function hero(score: number, grade: string, tallies: { label: string; value: number; colour?: string }[]): string {
  const c = scoreColour(score);
  const items = tallies
    .map((t) => `<div><b${t.colour ? ` style="color:${t.colour}"` : ""}>${esc(t.value)}</b>${esc(t.label)}</div>`)
    .join("");
  return (
    `<section class="hero"><div class="ring" style="border-color:${c}"><b style="color:${c}">${esc(score)}</b>` +
    `<span>Grade ${esc(grade)}</span></div><div class="tallies">${items}</div></section>`
  );
}

function categoryBars(heading: string, ids: string[], scores: CategoryScore[]): string {
  const rows = ids.map((id) => {
    const s = scores.find((x) => x.category === id);
    const fill = s ? `<i style="width:${barWidth(s.score)}%;background:${scoreColour(s.score)}"></i>` : "";
    const value = s ? `<b style="color:${scoreColour(s.score)}">${esc(s.score)}</b>` : "<b>—</b>";
    return `<div class="cat"><span>${esc(categoryName(id))}</span><span class="track">${fill}</span>${value}</div>`;
  });
  return `<section><h2>${esc(heading)}</h2>${rows.join("")}</section>`;
}

function foot(title: string): string {
  return `<footer class="foot"><span>${esc(title)}</span><span>Powered by Tavro Mox</span></footer>`;
}

function passages(report: PageReport): string {
  if (report.passages.length === 0) return "";
  const r = report.reader;
  const intro =
    r.words > 0
      ? `<p>${esc(
          `Main text as an answer engine extracts it: ${r.words} words (≈${r.tokens} tokens) from <${r.source}>, ` +
            `${r.boilerplate_words} words of navigation and footers discarded.`,
        )}</p>`
      : "";
  const items = report.passages.slice(0, 3).map((p) => {
    const heading = p.heading ? ` <b>${esc(p.heading)}</b>` : "";
    const gap = p.gaps.length > 0 ? `<div class="muted">${esc(`To improve: ${p.gaps[0]}`)}</div>` : "";
    return (
      `<div class="item"><div><b style="color:${scoreColour(p.score)}">${esc(p.score)}</b>${heading}</div>` +
      `<div>${esc(p.text)}</div>${gap}</div>`
    );
  });
  return `<section><h2>Most quotable passages</h2>${intro}${items.join("")}</section>`;
}

function findings(checks: Check[]): string {
  const groups = presentCategories(checks.map((c) => c.category)).map((id) => {
    const rows = checks
      .filter((c) => c.category === id)
      .map(
        (c) =>
          `<tr><td>${statusPill(c.status)}</td><td><b>${esc(c.label)}</b>` +
          `${c.detail ? `<div class="muted">${esc(c.detail)}</div>` : ""}</td></tr>`,
      );
    return `<h3>${esc(categoryName(id))}</h3><table>${rows.join("")}</table>`;
  });
  return `<section><h2>Findings</h2>${groups.join("")}</section>`;
}

/** Probes without failures, and of those the first (newest) per page, question and engine. */
export function usableProbes(probes: CitationRow[]): CitationRow[] {
  const seen = new Set<string>();
  const out: CitationRow[] = [];
  for (const p of probes) {
    if (p.error) continue;
    const key = JSON.stringify([p.url, p.query, p.engine]);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(p);
  }
  return out;
}

const known = (coverage: number) => Number.isFinite(coverage) && coverage >= 0;

function judgement(p: CitationRow): string {
  const j = p.judgment;
  if (!j) return "";
  const parts: string[] = [];
  if (known(j.coverage)) parts.push(`answers the question ${j.coverage.toFixed(1)}/4`);
  if (p.cited || j.fidelity) {
    if (j.fidelity) parts.push(fidelityWord(j.fidelity));
  } else if (j.diagnosis) parts.push(diagnosisWord(j.diagnosis));
  if (j.stance && j.stance !== "absent") parts.push(stanceWord(j.stance));
  return parts.join(" · ");
}

function probeVerdict(p: CitationRow): { text: string; colour: string } {
  if (p.cited && !p.exact_page) {
    return { text: `Other page cited (${p.own_cited.slice(0, 2).map(pagePath).join(", ")})`, colour: AMBER };
  }
  if (p.cited) return { text: `Cited (#${p.position})`, colour: GREEN };
  if (p.mentioned) return { text: "Mentioned, no link", colour: AMBER };
  if (p.retrieval === "seen_not_cited") return { text: "Retrieved, not cited", colour: AMBER };
  if (p.retrieval === "not_seen") return { text: "Not retrieved", colour: RED };
  return { text: "Not cited", colour: RED };
}

const COMPARISON_SENTENCES: Readonly<Record<string, string>> = {
  content: "Content gap: they answer more of the question",
  authority: "Authority gap: you answer as well, they are trusted more",
  mixed: "Partly content",
};

function comparison(g: GapReport, site: boolean): string {
  const where = site ? ` · ${pagePath(g.url)}` : "";
  const title = `Why ${hostOf(g.competitor_url)}, not you: “${g.query}”${where}`;
  const sentence = Object.hasOwn(COMPARISON_SENTENCES, g.verdict) ? COMPARISON_SENTENCES[g.verdict] : "Not judged";
  const coverage =
    known(g.own_coverage) && known(g.competitor_coverage)
      ? ` Answers the question: you ${g.own_coverage.toFixed(1)}/4, them ${g.competitor_coverage.toFixed(1)}/4.`
      : "";
  const gaps = g.gaps.slice(0, 5).map((x) => {
    const mark = x.status === "missing" ? pill("MISSING", RED) : pill("PARTIAL", AMBER);
    const heading = x.heading ? ` <b>${esc(x.heading)}</b>` : "";
    return `<div>${mark}${heading} ${esc(x.text)}</div>`;
  });
  return (
    `<div class="item"><h3>${esc(title)}</h3><p><b>${esc(sentence)}</b>${esc(coverage)}</p>` +
    `${g.summary ? `<p>${esc(g.summary)}</p>` : ""}${gaps.join("")}</div>`
  );
}

function aiVisibility(all: CitationRow[], comparisons: GapReport[], site: boolean): string {
  const probes = usableProbes(all);
  const gaps = comparisons.filter((g) => !g.error);
  if (probes.length === 0 && gaps.length === 0) return "";
  let intro = "";
  if (probes.length > 0) {
    const cited = probes.filter((p) => p.cited).length;
    const elsewhere = probes.filter((p) => p.cited && !p.exact_page).length;
    const per = site ? "(one per page, question and engine)" : "(one per question and engine)";
    const recent = plural(probes.length, ":count recent answer", "the :count most recent answers");
    let text = `Cited in ${cited} of ${recent} ${per}.`;
    if (elsewhere > 0) text += ` In ${elsewhere} of them the answer cites another page on the site, not this one.`;
    text += " Each answer is one sample of a system that varies from run to run.";
    intro = `<p>${esc(text)}</p>`;
  }
  const rows = probes.map((p) => {
    const verdict = probeVerdict(p);
    const jev = judgement(p);
    const page = site ? ` <span class="muted">${esc(pagePath(p.url))}</span>` : "";
    const instead = p.competitors.slice(0, 3).join(", ");
    return (
      `<div class="item"><div><b>${esc(engineName(p.engine))}</b> ` +
      `<span class="muted">${esc(p.created_at.slice(0, 10))}</span>${page}</div>` +
      `<div>${esc(p.query)}</div>` +
      `${jev ? `<div class="muted">${esc(`Jev: ${jev}`)}</div>` : ""}` +
      `${instead ? `<div class="muted">${esc(`Cited instead: ${instead}`)}</div>` : ""}` +
      `<div><b style="color:${verdict.colour}">${esc(verdict.text)}</b></div></div>`
    );
  });
  const cards = gaps.map((g) => comparison(g, site));
  return `<section><h2>AI visibility</h2>${intro}${rows.join("")}${cards.join("")}</section>`;
}

/** The agency name trimmed, or the given default title. */
function reportTitle(agency: string, fallback: string): string {
  return agency.trim() || fallback;
}

export interface PageReportInput {
  report: PageReport;
  agency: string;
  /** The page's probe history, newest first. */
  probes: CitationRow[];
  /** The page's stored comparisons, newest first. */
  comparisons: GapReport[];
  now: Date;
}

/** The branded report of one page. */
export function pageReportHtml(input: PageReportInput): string {
  const { report: r } = input;
  const title = reportTitle(input.agency, "SEO / GEO Report");
  const url = r.final_url || r.url;
  const meta = [esc(url)];
  if (r.keyword.trim()) meta.push(esc(`Keyword: ${r.keyword.trim()}`));
  if (r.locale.trim()) meta.push(esc(`Market: ${marketName(r.locale.trim())}`));
  meta.push(esc(`Generated ${localDateTime(input.now)}`));
  const categories = presentCategories([
    ...r.category_scores.map((c) => c.category),
    ...r.checks.map((c) => c.category),
  ]);
  const body = [
    head(title, "SEO & GEO Optimization Report", meta),
    hero(r.score, r.grade, [
      { label: "Pass", value: r.pass, colour: GREEN },
      { label: "Warn", value: r.warn, colour: AMBER },
      { label: "Fail", value: r.fail, colour: RED },
      { label: "Words", value: r.word_count },
    ]),
    categoryBars("Category scores", categories, r.category_scores),
    passages(r),
    aiVisibility(input.probes, input.comparisons, false),
    findings(r.checks),
    foot(title),
  ];
  return documentHtml(`${title} — ${url}`, body.join(""));
}

const percent = (share: number) => `${Math.round(share)} %`;

function shareOfVoice(share: ShareOfVoice | null): string {
  if (!share || share.answers <= 0) return "";
  const w = share.window_days;
  const earlier = Number.isFinite(share.previous_share)
    ? ` (${percent(share.previous_share)} the ${w} days before)`
    : "";
  let text =
    `In the last ${w} days, ${percent(share.share)} of ${plural(share.answers, ":count answer", ":count answers")} to ` +
    `${plural(share.questions, ":count question", ":count questions")} ` +
    `cite ${share.own_host}${earlier}.`;
  if (share.mention_share !== 0) text += ` Another ${percent(share.mention_share)} name the brand without a link.`;
  if (share.engines.length > 0) {
    text += ` By engine: ${share.engines.map((e) => `${engineName(e.engine)} ${percent(e.share)}`).join(" · ")}.`;
  }
  const rows = share.hosts.slice(0, 8).map((h) => {
    const name = h.is_own ? `<b>${esc(`${h.host} (you)`)}</b>` : esc(h.host);
    const fill = `width:${barWidth(h.share)}%;background:${h.is_own ? ACCENT : OTHER_HOST}`;
    const bar = `<span class="track"><i style="${fill}"></i></span>`;
    return (
      `<tr><td>${name}</td><td>${esc(h.answers)}</td><td style="width:40%">${bar}</td>` +
      `<td>${esc(percent(h.share))}</td></tr>`
    );
  });
  return (
    `<section><h2>AI share of voice</h2><p>${esc(text)}</p><table>` +
    `<tr><th>Cited site</th><th>Answers</th><th></th><th>Share</th></tr>${rows.join("")}</table></section>`
  );
}

function dot(colour: string): string {
  return `<span class="dot" style="background:${colour}"></span>`;
}

const capitalised = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

function issueInventory(site: SiteReport): string {
  if (site.issue_inventory.length === 0) return "<section><h2>Issue inventory</h2><p>No issues found 🎉</p></section>";
  const rows = site.issue_inventory.map(
    (i) =>
      `<tr><td>${dot(i.status === "fail" ? RED : AMBER)}${esc(i.label)}</td><td>${esc(capitalised(i.category))}</td>` +
      `<td>${esc(`${i.count}×`)}</td></tr>`,
  );
  return (
    "<section><h2>Issue inventory</h2><table><tr><th>Issue</th><th>Category</th><th>Pages</th></tr>" +
    `${rows.join("")}</table></section>`
  );
}

function brokenPages(site: SiteReport): string {
  if (site.broken_pages.length === 0) return "";
  const rows = site.broken_pages.map((b) => `<tr><td>${esc(b.url)}</td><td>${esc(b.status_code)}</td></tr>`);
  const heading = `Broken pages (${site.broken_pages.length})`;
  return `<section><h2>${esc(heading)}</h2><table>${rows.join("")}</table></section>`;
}

function duplicates(site: SiteReport): string {
  const rows = [
    ...site.duplicate_titles.map((d) => [`${d.count}× title`, d.value]),
    ...site.duplicate_descriptions.map((d) => [`${d.count}× description`, d.value]),
  ].map(([what, value]) => `<tr><td style="white-space:nowrap">${esc(what)}</td><td>${esc(value)}</td></tr>`);
  if (rows.length === 0) return "";
  return `<section><h2>Duplicate content</h2><table>${rows.join("")}</table></section>`;
}

function entityConsistency(site: SiteReport): string {
  const names = site.entity_names.length;
  if (names <= 1 && site.entity_missing <= 0) return "";
  let text = "";
  if (names > 1) text += `The site names its organisation ${names} different ways in JSON-LD. `;
  if (site.entity_missing > 0) {
    text += plural(site.entity_missing, ":count page declares no Organization.", ":count pages declare no Organization.");
  }
  const rows = site.entity_names.map(
    (d) => `<tr><td style="white-space:nowrap">${esc(`${d.count}× name`)}</td><td>${esc(d.value)}</td></tr>`,
  );
  const table = rows.length > 0 ? `<table>${rows.join("")}</table>` : "";
  return `<section><h2>Entity consistency</h2><p>${esc(text.trim())}</p>${table}</section>`;
}

function pagesTable(site: SiteReport): string {
  const rows = site.pages.map((p) => {
    const http = p.status_code === 0 ? "—" : String(p.status_code);
    return (
      `<tr><td>${esc(pagePath(p.url))}</td><td><b style="color:${scoreColour(p.score)}">${esc(p.score)}</b></td>` +
      `<td>${esc(`${p.pass} / ${p.warn} / ${p.fail}`)}</td>` +
      `<td style="color:${p.fetched_ok ? GREEN : RED}">${esc(http)}</td></tr>`
    );
  });
  return (
    `<section><h2>Pages</h2><table><tr><th>URL</th><th>Score</th><th>P / W / F</th><th>HTTP</th></tr>` +
    `${rows.join("")}</table></section>`
  );
}

export interface SiteReportInput {
  site: SiteReport;
  agency: string;
  /** The project's share of voice; null without a project or when it could not be read. */
  share: ShareOfVoice | null;
  /** All the project's probes, newest first. */
  probes: CitationRow[];
  /** All the project's comparisons, newest first. */
  comparisons: GapReport[];
  now: Date;
}

/** The branded report of a whole-site crawl. */
export function siteReportHtml(input: SiteReportInput): string {
  const { site: s } = input;
  const title = reportTitle(input.agency, "SEO / GEO Site Report");
  const scored = s.pages_scored !== 0 && s.pages_scored !== s.pages_crawled ? ` (${s.pages_scored} scored)` : "";
  const meta = [esc(s.seed), esc(`${s.pages_crawled} pages${scored} · Generated ${localDateTime(input.now)}`)];
  const body = [
    head(title, "Whole-site SEO & GEO Report", meta),
    hero(s.avg_score, s.grade, [
      { label: "Pages", value: s.pages_crawled },
      { label: "Pass", value: s.total_pass, colour: GREEN },
      { label: "Warn", value: s.total_warn, colour: AMBER },
      { label: "Fail", value: s.total_fail, colour: RED },
    ]),
    categoryBars(
      "Category scores (site average)",
      presentCategories(s.category_scores.map((c) => c.category)),
      s.category_scores,
    ),
    shareOfVoice(input.share),
    aiVisibility(input.probes, input.comparisons, true),
    issueInventory(s),
    brokenPages(s),
    duplicates(s),
    entityConsistency(s),
    pagesTable(s),
    foot(title),
  ];
  return documentHtml(`${title} — ${s.seed}`, body.join(""));
}
