// The crawl's pages as a grid: its rows (the pages, then the addresses that redirected), its
// columns, sorting, the filters (status class, link depth, a search over the texts, an issue of
// the inventory), the rows a scrolled window shows, and the CSV of the pages and of the issues.
// Pure: the grid component only draws what these work out.
import type { CrawlRedirect, IssueCount, PageSummary } from "../../lib/api";
import { categoryName } from "../../lib/report/words";
import { pagePath } from "../../lib/report/html";
import { plural } from "../../lib/plural";
import { csvField } from "../../lib/csv";

/**
 * A row of the grid: a page of the crawl, or an address that redirected (`target` is where it
 * ended), which has no report, score or texts of its own.
 */
export type GridRow = PageSummary & { target?: string };

function redirectRow(r: CrawlRedirect): GridRow {
  return {
    id: 0,
    url: r.url,
    score: 0,
    grade: "",
    pass: 0,
    warn: 0,
    fail: 0,
    status_code: r.status_code,
    fetched_ok: true,
    title: "",
    description: "",
    h1: "",
    words: 0,
    indexable: false,
    canonical: "",
    elapsed_ms: 0,
    issues: [],
    depth: null,
    target: r.target,
  };
}

/** The grid's rows: the pages in crawl order, then each address that redirected. */
export function gridRows(pages: PageSummary[], redirects: readonly CrawlRedirect[]): GridRow[] {
  return redirects.length === 0 ? pages : [...pages, ...redirects.map(redirectRow)];
}

const isRedirect = (p: GridRow) => p.target !== undefined;

export type ColumnKey =
  | "url"
  | "http"
  | "score"
  | "tallies"
  | "title"
  | "description"
  | "h1"
  | "words"
  | "indexable"
  | "canonical"
  | "time"
  | "depth"
  | "target";

/** One column of the CSV: its head and a row's value. */
export interface CsvPart {
  label: string;
  value: (p: GridRow) => string;
}

export interface Column {
  key: ColumnKey;
  label: string;
  /** The value compared when sorting. */
  sort: (p: GridRow) => number | string;
  /** The text shown (and written to CSV, except where `csv` says otherwise). */
  text: (p: GridRow) => string;
  csv?: (p: GridRow) => string;
  /** The CSV's columns for this one when it shows several values, one a column. */
  csvParts?: readonly CsvPart[];
  numeric?: boolean;
  /** The column's width in the grid, in em: fixed, so that scrolling never moves a column. */
  width: number;
}

const http = (p: PageSummary) => (p.status_code === 0 ? "—" : String(p.status_code));
/** A page's figure; a redirect has none: "—" in the grid, empty in the CSV. */
const figure = (value: (p: GridRow) => number) => (p: GridRow) => (isRedirect(p) ? "—" : String(value(p)));
const csvFigure = (value: (p: GridRow) => number) => (p: GridRow) => (isRedirect(p) ? "" : String(value(p)));

// A page's path is worked out from its address once: sorting by it, searching and drawing rows
// ask for it again and again, and parsing ten thousand addresses takes longer than a frame.
const paths = new WeakMap<PageSummary, string>();

/** The page's address as the grid shows it: its path and query, without "utm_" parameters. */
export function shownPath(p: PageSummary): string {
  let path = paths.get(p);
  if (path === undefined) {
    path = pagePath(p.url);
    paths.set(p, path);
  }
  return path;
}

export const COLUMNS: readonly Column[] = [
  { key: "url", label: "URL", sort: shownPath, text: shownPath, csv: (p) => p.url, width: 17 },
  { key: "http", label: "HTTP", sort: (p) => p.status_code, text: http, numeric: true, width: 5 },
  // A redirect has no score: it sorts before every page.
  { key: "score", label: "Score", sort: (p) => (isRedirect(p) ? -1 : p.score), text: figure((p) => p.score), csv: csvFigure((p) => p.score), numeric: true, width: 5.5 },
  {
    key: "tallies",
    label: "P / W / F",
    sort: (p) => (isRedirect(p) ? -1 : p.fail * 1e6 + p.warn * 1e3 + p.pass),
    text: (p) => (isRedirect(p) ? "—" : `${p.pass} / ${p.warn} / ${p.fail}`),
    csvParts: [
      { label: "Pass", value: csvFigure((p) => p.pass) },
      { label: "Warn", value: csvFigure((p) => p.warn) },
      { label: "Fail", value: csvFigure((p) => p.fail) },
    ],
    width: 7,
  },
  { key: "title", label: "Title", sort: (p) => p.title.toLowerCase(), text: (p) => p.title, width: 17 },
  { key: "description", label: "Description", sort: (p) => p.description.toLowerCase(), text: (p) => p.description, width: 18 },
  { key: "h1", label: "H1", sort: (p) => p.h1.toLowerCase(), text: (p) => p.h1, width: 12 },
  { key: "words", label: "Words", sort: (p) => p.words, text: figure((p) => p.words), csv: csvFigure((p) => p.words), numeric: true, width: 5.5 },
  { key: "indexable", label: "Indexable", sort: (p) => (p.indexable ? 1 : 0), text: (p) => (p.indexable ? "yes" : "no"), width: 6.5 },
  { key: "canonical", label: "Canonical", sort: (p) => p.canonical, text: (p) => p.canonical, width: 16 },
  { key: "time", label: "Time (ms)", sort: (p) => p.elapsed_ms, text: figure((p) => p.elapsed_ms), csv: csvFigure((p) => p.elapsed_ms), numeric: true, width: 7 },
  // Crawls stored before depths were kept have none: "—", sorted after every known depth.
  { key: "depth", label: "Depth", sort: (p) => p.depth ?? Infinity, text: (p) => (p.depth == null ? "—" : String(p.depth)), csv: (p) => (p.depth == null ? "" : String(p.depth)), numeric: true, width: 5.5 },
  // Where an address that redirected ended: its path in the grid, in full in the CSV.
  { key: "target", label: "Redirects to", sort: (p) => p.target ?? "", text: (p) => (p.target ? pagePath(p.target) : ""), csv: (p) => p.target ?? "", width: 16 },
];

export type Direction = "asc" | "desc";

export interface SortBy {
  key: ColumnKey;
  dir: Direction;
}

/** The sort after a click on a column's head: the same column turns round, another starts up. */
export function nextSort(current: SortBy | null, key: ColumnKey): SortBy {
  if (current?.key === key) return { key, dir: current.dir === "asc" ? "desc" : "asc" };
  return { key, dir: "asc" };
}

// A page list's order by one column, worked out once: its sort keys and the page indexes in
// ascending order (equal keys by index). A second click on the column, or a later one back to it,
// walks that order instead of sorting ten thousand rows again.
interface ColumnOrder {
  keys: (number | string)[];
  ascending: Uint32Array;
}

const orders = new WeakMap<readonly GridRow[], Map<ColumnKey, ColumnOrder>>();

function columnOrder(pages: readonly GridRow[], column: Column): ColumnOrder {
  let byColumn = orders.get(pages);
  if (!byColumn) {
    byColumn = new Map();
    orders.set(pages, byColumn);
  }
  let order = byColumn.get(column.key);
  if (!order) {
    const keys = pages.map(column.sort);
    const ascending = new Uint32Array(pages.length);
    for (let i = 0; i < ascending.length; i++) ascending[i] = i;
    ascending.sort((a, b) => (keys[a] < keys[b] ? -1 : keys[a] > keys[b] ? 1 : a - b));
    order = { keys, ascending };
    byColumn.set(column.key, order);
  }
  return order;
}

/** The rows sorted (stable; without a sort, in crawl order). */
export function sortPages<P extends GridRow>(pages: readonly P[], by: SortBy | null): P[] {
  if (!by) return [...pages];
  const { keys, ascending } = columnOrder(pages, COLUMNS.find((c) => c.key === by.key)!);
  const out: P[] = new Array(pages.length);
  if (by.dir === "asc") {
    for (let j = 0; j < ascending.length; j++) out[j] = pages[ascending[j]];
    return out;
  }
  // Descending: the runs of equal keys from the last, each still in crawl order.
  let n = 0;
  for (let end = ascending.length; end > 0; ) {
    let start = end - 1;
    while (start > 0 && keys[ascending[start - 1]] === keys[ascending[end - 1]]) start--;
    for (let j = start; j < end; j++) out[n++] = pages[ascending[j]];
    end = start;
  }
  return out;
}

export type StatusFilter = "all" | "ok" | "redirect" | "client" | "server" | "failed" | "noindex";

export const STATUS_FILTERS: readonly { id: StatusFilter; label: string }[] = [
  { id: "all", label: "All pages" },
  { id: "ok", label: "2xx" },
  { id: "redirect", label: "3xx" },
  { id: "client", label: "4xx" },
  { id: "server", label: "5xx" },
  { id: "failed", label: "Not fetched" },
  { id: "noindex", label: "Not indexable" },
];

function inStatus(p: PageSummary, f: StatusFilter): boolean {
  const s = p.status_code;
  switch (f) {
    case "all":
      return true;
    case "ok":
      return s >= 200 && s < 300;
    case "redirect":
      return s >= 300 && s < 400;
    case "client":
      return s >= 400 && s < 500;
    case "server":
      return s >= 500;
    case "failed":
      return s === 0;
    case "noindex":
      return !p.indexable;
  }
}

export type DepthFilter = "all" | "0" | "1" | "2" | "3+";

export const DEPTH_FILTERS: readonly { id: DepthFilter; label: string }[] = [
  { id: "all", label: "Any depth" },
  { id: "0", label: "Depth 0" },
  { id: "1", label: "Depth 1" },
  { id: "2", label: "Depth 2" },
  { id: "3+", label: "Depth 3 or more" },
];

function inDepth(p: PageSummary, f: DepthFilter): boolean {
  if (f === "all") return true;
  if (p.depth == null) return false;
  return f === "3+" ? p.depth >= 3 : p.depth === Number(f);
}

/** Whether the page warned or failed the check. */
export function hasIssue(p: PageSummary, id: string): boolean {
  return (p.issues as readonly string[]).includes(id);
}

export interface PageFilter {
  status: StatusFilter;
  /** Links from the start page; a page of a crawl stored without depths matches only "all". */
  depth: DepthFilter;
  /** Words looked for in the address, title, description, H1 and canonical, ignoring case. */
  search: string;
  /** An issue of the inventory: only the pages that have it. */
  issue: string;
}

export const NO_FILTER: PageFilter = { status: "all", depth: "all", search: "", issue: "" };

// The lower-cased texts a search looks in, joined once per page: typing a word into the search
// of a large crawl looks through every page at each key.
const haystacks = new WeakMap<GridRow, string>();

function haystack(p: GridRow): string {
  let hay = haystacks.get(p);
  if (hay === undefined) {
    hay = [p.url, p.title, p.description, p.h1, p.canonical, p.target ?? ""].join("\n").toLowerCase();
    haystacks.set(p, hay);
  }
  return hay;
}

export function filterPages<P extends GridRow>(pages: readonly P[], f: PageFilter): P[] {
  const words = f.search.toLowerCase().split(/\s+/).filter(Boolean);
  return pages.filter((p) => {
    if (!inStatus(p, f.status) || !inDepth(p, f.depth)) return false;
    if (f.issue && !hasIssue(p, f.issue)) return false;
    if (words.length === 0) return true;
    const hay = haystack(p);
    return words.every((w) => hay.includes(w));
  });
}

/** "{shown} of {all} pages", or "{all} pages" when nothing is filtered out. */
export function countLine(shown: number, all: number): string {
  const pages = plural(all, ":count page", ":count pages");
  return shown === all ? pages : `${shown} of ${pages}`;
}

export interface Window {
  /** The first row drawn and the one after the last. */
  start: number;
  end: number;
  /** The room kept above and below the drawn rows, in pixels. */
  before: number;
  after: number;
}

/** The rows a scrolled viewport shows, with `overscan` rows more on each side. */
export function visibleWindow(scrollTop: number, viewport: number, rowHeight: number, count: number, overscan = 8): Window {
  const first = Math.floor(Math.max(0, scrollTop) / rowHeight);
  const start = Math.max(0, Math.min(count, first - overscan));
  const end = Math.min(count, first + Math.ceil(viewport / rowHeight) + overscan);
  return { start, end, before: start * rowHeight, after: (count - end) * rowHeight };
}

/**
 * A CSV file's text: the rows, each line ended by CR LF, after a byte order mark, so that a
 * spreadsheet program reads it as UTF-8 and not in the system's own code page.
 */
function csv(rows: string[][]): string {
  return "\uFEFF" + rows.map((r) => r.map(csvField).join(",")).join("\r\n") + "\r\n";
}

/** The CSV's columns: one value each (the grid's "P / W / F" gives three). */
const CSV_COLUMNS: readonly CsvPart[] = COLUMNS.flatMap((c) => c.csvParts ?? [{ label: c.label, value: c.csv ?? c.text }]);

/** The rows (in the order given) with every column, one value a cell; the addresses in full. */
export function pagesCsv(pages: readonly GridRow[]): string {
  return csv([CSV_COLUMNS.map((c) => c.label), ...pages.map((p) => CSV_COLUMNS.map((c) => c.value(p)))]);
}

/**
 * The issue inventory, one row per issue and page that has it (an issue no page has still has
 * its row, with no address), so that a spreadsheet can filter and count by either.
 */
export function issuesCsv(issues: readonly IssueCount[], pages: readonly PageSummary[]): string {
  const head = ["Issue", "Status", "Category", "Pages", "URL"];
  return csv([
    head,
    ...issues.flatMap((i) => {
      const first = [i.label, i.status, categoryName(i.category), String(i.count)];
      const urls = pages.filter((p) => hasIssue(p, i.id)).map((p) => p.url);
      return urls.length === 0 ? [[...first, ""]] : urls.map((url) => [...first, url]);
    }),
  ]);
}

/** The file name of an export: "tavro-mox-{host}-{what}.csv". */
export function csvName(seed: string, what: "pages" | "issues"): string {
  let host = "";
  try {
    host = new URL(seed).hostname;
  } catch {
    host = "";
  }
  return `tavro-mox-${host || "site"}-${what}.csv`;
}
