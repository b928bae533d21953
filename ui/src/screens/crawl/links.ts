// What the internal-links section shows of a plan, and the plan as Markdown for the clipboard:
// the summary line, the suggestions grouped by source page, the pages where nothing fits and
// those that could not be judged. Pure functions of the plan.
import type { LinkPlan, LinkSuggestion, PageOutcome } from "../../lib/api";
import { pagePath } from "../../lib/report/html";
import { escapeMarkdown, markdownUrl } from "../../lib/report/markdown";
import { plural } from "../../lib/plural";

export interface SourceGroup {
  url: string;
  title: string;
  suggestions: LinkSuggestion[];
}

/** The suggestions grouped by source page, in the order the pages first appear. */
export function bySource(plan: LinkPlan): SourceGroup[] {
  const groups = new Map<string, SourceGroup>();
  for (const s of plan.suggestions) {
    let group = groups.get(s.source_url);
    if (!group) {
      group = { url: s.source_url, title: s.source_title, suggestions: [] };
      groups.set(s.source_url, group);
    }
    group.suggestions.push(s);
  }
  return [...groups.values()];
}

export function nothingFits(plan: LinkPlan): PageOutcome[] {
  return plan.outcomes.filter((o) => o.status === "nothing_fits");
}

export function failedPages(plan: LinkPlan): PageOutcome[] {
  return plan.outcomes.filter((o) => o.status === "failed");
}

const percent = (p: number) => `${Math.round(p * 100)} %`;

/** Whether a suggestion carries a phrase of the source copy to make the link. */
export function hasAnchor(s: LinkSuggestion): boolean {
  return s.anchor.trim() !== "";
}

/** The confidence shown beside a suggestion and its tooltip. */
export function confidence(s: LinkSuggestion): { text: string; title: string } {
  if (!hasAnchor(s)) {
    return { text: percent(s.link_confidence), title: "Jev's probability that the link serves the reader" };
  }
  return {
    text: `${percent(s.link_confidence)} · ${percent(s.anchor_confidence)}`,
    title: "Jev's probability that the link serves the reader, and that the phrase works as link text",
  };
}

/** The plan's summary parts, in order. */
export function planSummary(plan: LinkPlan, locale?: string): string[] {
  const parts = [
    pages(plan.pages),
    `${plural(plan.suggestions.length, ":count link", ":count links")} proposed on ${pages(plan.pages_with_links)}`,
    `${plan.pages_nothing_fits} nothing fits`,
    `${plan.pages_no_candidates} no candidates`,
  ];
  if (plan.pages_failed > 0) parts.push(`${plan.pages_failed} failed`);
  parts.push(
    `${plan.input_tokens.toLocaleString(locale)} tokens ≈ $${plan.cost_usd.toFixed(3)} · ` +
      `${(plan.elapsed_ms / 1000).toFixed(1)} s · ${plan.created_at}`,
  );
  return parts;
}

/** "1 page" / "{n} pages"-style counts for the collapsed lists. */
export function pages(n: number): string {
  return plural(n, ":count page", ":count pages");
}

export function candidates(n: number): string {
  return `${plural(n, ":count candidate", ":count candidates")} judged`;
}

/**
 * The plan as Markdown: one section per source page, then the pages where nothing fits. Titles
 * and anchors come from the audited pages and are escaped; URLs are written as stored but for
 * what would break the line or a link (`markdownUrl`).
 */
export function planMarkdown(seed: string, plan: LinkPlan): string {
  const lines = [`# Internal links — ${markdownUrl(seed)}`, ""];
  for (const group of bySource(plan)) {
    const heading = escapeMarkdown(group.title) || escapeMarkdown(pagePath(group.url));
    lines.push(`## ${heading}`, markdownUrl(group.url), "");
    for (const s of group.suggestions) {
      const target = escapeMarkdown(s.target_title);
      const url = markdownUrl(s.target_url);
      lines.push(
        hasAnchor(s)
          ? `- Link «${escapeMarkdown(s.anchor)}» → ${url} (${target})`
          : `- Add a sentence linking to ${url} (${target}) — no natural anchor in the copy`,
      );
    }
    lines.push("");
  }
  const none = nothingFits(plan);
  if (none.length > 0) {
    lines.push(`## Nothing fits (${none.length})`, ...none.map((o) => `- ${markdownUrl(o.url)}`), "");
  }
  return lines.join("\n");
}
