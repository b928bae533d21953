// What the report screen shows of one page report, worked out once per report so that the
// components only draw: the header's tags, the category bars, the counters, the checks grouped by
// category, the extracted text with its marks, and the lines under the link card and the
// resources. Pure functions of the report (and the platform's display names).
import type { Check, LinkStatus, PageReport, Passage, ReaderBlock } from "../../lib/api";
import { localeName, splitLocale, type DisplayName } from "../../lib/locale";
import { CATEGORY_ORDER, categoryName, linkVerdictWord } from "../../lib/report/words";

/** Which of the optional panels the report has: the extracted text, and the previews (fetched pages only). */
export function panels(r: PageReport): { reader: boolean; preview: boolean } {
  return { reader: r.reader.blocks.length > 0, preview: r.fetched_ok };
}

export interface Tag {
  text: string;
  title?: string;
  bad?: boolean;
}

/** The address the report asked for when the fetch ended elsewhere (a redirect), else null. */
export function redirectedFrom(r: Pick<PageReport, "url" | "final_url">): string | null {
  if (!r.url || !r.final_url) return null;
  let asked = r.url;
  try {
    asked = new URL(r.url).href;
  } catch {
    // Not an address the page can read: compared as written.
  }
  return asked === r.final_url ? null : r.url;
}

/**
 * The header's tags: keyword, locale, HTTP status, the redirect that led to the page, llms.txt,
 * schema types and elapsed time.
 */
export function headerTags(r: PageReport, name: DisplayName): Tag[] {
  const tags: Tag[] = [];
  if (r.keyword.trim()) tags.push({ text: r.keyword.trim() });
  if (r.locale.trim()) {
    const { language, market } = splitLocale(r.locale);
    tags.push({
      text: localeName(language, market, name) || r.locale,
      title: `Requested with Accept-Language: ${r.locale}`,
    });
  }
  tags.push({ text: `HTTP ${r.status_code || "—"}`, bad: !r.fetched_ok });
  const from = redirectedFrom(r);
  if (from) tags.push({ text: `Redirected from ${from}` });
  tags.push({ text: r.has_llms_txt ? "llms.txt ✓" : "llms.txt —" });
  tags.push({ text: r.jsonld_types.length ? `schema ${r.jsonld_types.join(", ")}` : "schema —" });
  tags.push({ text: `${r.elapsed_ms} ms` });
  return tags;
}

/** Categories in the fixed order first, then any the order does not know, as they come. */
function ordered(ids: Iterable<string>): string[] {
  const present = new Set(ids);
  const known: readonly string[] = CATEGORY_ORDER.map((c) => c.id);
  const out = known.filter((id) => present.has(id));
  for (const id of present) if (!known.includes(id)) out.push(id);
  return out;
}

export interface Bar {
  id: string;
  name: string;
  /** The category's score, or null when the report scores it not. */
  score: number | null;
}

/** One bar per category present in the report (scored or holding checks), in category order. */
export function categoryBars(r: PageReport): Bar[] {
  const scores = new Map(r.category_scores.map((c) => [c.category, c.score]));
  const ids = ordered([...r.category_scores.map((c) => c.category), ...r.checks.map((c) => c.category)]);
  return ids.map((id) => ({ id, name: categoryName(id), score: scores.get(id) ?? null }));
}

export interface Counter {
  label: string;
  value: string;
}

export function counters(r: PageReport): Counter[] {
  return [
    { label: "Words", value: String(r.word_count) },
    { label: "Links int / ext", value: `${r.internal_links} / ${r.external_links}` },
    { label: `Images (${r.images_missing_alt} without alt)`, value: String(r.image_count) },
    { label: "H1 tags", value: String(r.h1.length) },
  ];
}

export interface CheckGroup {
  id: string;
  name: string;
  checks: Check[];
}

/** The checks under their category names, in category order; a check's order is kept. */
export function checkGroups(checks: Check[]): CheckGroup[] {
  const by = new Map<string, Check[]>();
  for (const c of checks) {
    const list = by.get(c.category);
    if (list) list.push(c);
    else by.set(c.category, [c]);
  }
  return ordered(by.keys()).map((id) => ({ id, name: categoryName(id), checks: by.get(id)! }));
}

/** Whether a check is one the user can queue a fix for. */
export function fixable(c: Check): boolean {
  return c.status === "warn" || c.status === "fail";
}

/** The sentence above the passages. */
export function readerSummary(r: PageReport): string {
  const v = r.reader;
  return (
    `The main text as an answer engine extracts it: taken from <${v.source}>, ${v.words} words ` +
    `(≈${v.tokens} tokens), ${v.boilerplate_words} words of navigation, footers and banners discarded. ` +
    `Engines read a budget of roughly ${v.budget_tokens} tokens and quote passages, not pages. ` +
    `Token counts are estimates (≈4 characters each).`
  );
}

export interface ReaderRow {
  block: ReaderBlock;
  heading: boolean;
  /** The block is one of the quotable passages. */
  quoted: boolean;
  /** The block starts beyond the engine's reading budget. */
  out: boolean;
  /** The budget marker goes right before this block. */
  budgetBefore: boolean;
}

/** The extracted blocks with their marks. */
export function readerRows(r: Pick<PageReport, "reader" | "passages">): ReaderRow[] {
  const quoted = new Set(r.passages.map((p: Passage) => p.index));
  return r.reader.blocks.map((block, i) => ({
    block,
    heading: /^h[1-6]$/.test(block.kind),
    quoted: quoted.has(i),
    out: !block.in_budget,
    budgetBefore: i === r.reader.budget_block,
  }));
}

export function budgetMarker(r: PageReport): string {
  return `≈${r.reader.budget_tokens} tokens — a typical engine stops reading about here`;
}

/** The line under the blocks when the report keeps only the first ones, else "". */
export function truncationLine(r: PageReport): string {
  return r.reader.truncated ? `Cut for size — the report keeps the first ${r.reader.blocks.length} blocks.` : "";
}

/** How a checked link answered: the HTTP status when there is one, else the detail or the word. */
export function verdictText(link: LinkStatus): string {
  if (link.status) return String(link.status);
  return link.detail || linkVerdictWord(link.verdict);
}

/** Whether a checked link answered. */
export function answers(link: LinkStatus): boolean {
  return link.verdict === "ok";
}

function host(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return "";
  }
}

export interface LinkCard {
  /** Width over height of the card's image area. */
  aspect: number;
  imageBad: boolean;
  site: string;
  title: string;
  description: string;
  /** The line under the card; `open` is the image to open when it answered. */
  line: { text: string; bad?: boolean; open?: string };
}

export function linkCard(r: PageReport): LinkCard {
  const img = r.resources.og_image;
  const aspect = img && img.width > 0 && img.height > 0 ? img.width / img.height : 1.91;
  let line: LinkCard["line"];
  if (!r.social.og_image) line = { text: "No og:image — the card shows no picture" };
  else if (!img) line = { text: "og:image set, not checked" };
  else if (answers(img.link)) {
    const kind = img.format ? img.format.toUpperCase() : img.content_type;
    const size = img.width > 0 && img.height > 0 ? `${img.width}×${img.height}` : "size unknown";
    line = { text: `${kind} · ${size}`, open: img.link.final_url || img.link.url || r.social.og_image };
  } else {
    line = {
      text: `og:image ${linkVerdictWord(img.link.verdict)}: ${img.link.status || img.link.detail}`,
      bad: true,
    };
  }
  return {
    aspect,
    imageBad: !!img && !answers(img.link),
    site: r.social.og_site_name || host(r.final_url || r.url),
    title: r.social.og_title || r.title || "(no title)",
    description: r.social.og_description || r.meta_description,
    line,
  };
}

export interface ResourceLink {
  text: string;
  url: string;
  bad?: boolean;
}

export interface ResourceView {
  canonical?: string;
  outbound?: { summary: string; dead: ResourceLink[]; insecure: string[] };
  entity?: {
    wikidata?: { item: string; href: string; byName: boolean; official: string[] };
    sameAs: ResourceLink[];
  };
}

/** The resources lines, or undefined when the report verified none. */
export function resourceView(r: PageReport): ResourceView | undefined {
  const res = r.resources;
  const out: ResourceView = {};
  if (res.canonical) {
    const c = res.canonical;
    out.canonical =
      `Canonical ${c.url} — ${verdictText(c)}` + (c.final_url && c.final_url !== c.url ? `, ends at ${c.final_url}` : "");
  }
  if (res.outbound_total > 0) {
    let summary = `Outbound links ${res.outbound_checked} of ${res.outbound_total} checked, ${res.dead.length} dead`;
    if (res.unverified > 0) summary += `, ${res.unverified} not verified`;
    out.outbound = {
      summary,
      dead: res.dead.map((d) => ({ text: verdictText(d), url: d.url, bad: true })),
      insecure: res.insecure,
    };
  }
  if (res.entity) {
    const e = res.entity;
    out.entity = {
      wikidata: e.wikidata
        ? {
            item: e.wikidata,
            href: `https://www.wikidata.org/wiki/${encodeURIComponent(e.wikidata)}`,
            byName: e.found_by_name,
            official: e.official,
          }
        : undefined,
      sameAs: e.same_as.map((s) => ({ text: verdictText(s), url: s.url, bad: s.verdict === "dead" })),
    };
  }
  return out.canonical || out.outbound || out.entity ? out : undefined;
}
