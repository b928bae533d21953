// The questions asked before something stored is deleted for good: a saved analysis, a saved crawl
// with its page reports, or a project with everything saved for it.
import type { ConfirmOptions } from "@tavro/runtime";

function question(title: string, message: string): ConfirmOptions {
  return { title, message, okLabel: "Delete", cancelLabel: "Cancel", danger: true };
}

export function deleteReportQuestion(r: { url: string; created_at: string }): ConfirmOptions {
  return question("Delete this analysis?", `The analysis of ${r.url} from ${r.created_at} is deleted for good.`);
}

export function deleteCrawlQuestion(c: { seed_url: string; pages: number; created_at: string }): ConfirmOptions {
  const pages = c.pages === 1 ? "1 page report" : `${c.pages} page reports`;
  return question("Delete this crawl?", `The crawl of ${c.seed_url} from ${c.created_at} and its ${pages} are deleted for good.`);
}

export function deleteProjectQuestion(p: { name: string }): ConfirmOptions {
  return question(
    `Delete ${p.name}?`,
    "The project is deleted with everything saved for it: its analyses, crawls, link plans, monitors, alerts and probes. This cannot be undone.",
  );
}
