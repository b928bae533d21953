// The back end as the screens see it: the generated bindings, plus the commands of the command
// table that the bindings do not carry yet. This is the only module that names the bindings.
import { invoke } from "@tavro/runtime";
import { api as generated, type PageReport } from "../lib/bindings";
import type { CitationRow, GapReport, ShareOfVoice, SiteReport } from "../report/records";

export type {
  CategoryScore,
  Check,
  GscProperty,
  GscStatus,
  ImageStatus,
  LinkStatus,
  PageReport,
  Passage,
  Project,
  ReaderBlock,
  ReaderView,
  RecentItem,
  ReportMeta,
  ReportRow,
  Resources,
  Settings,
  SocialPreview,
} from "../lib/bindings";

export type Alert = {
  kind: string;
  url: string;
  message: string;
  created_at: string;
  read: boolean;
};
export type Monitor = {
  id: number;
  url: string;
  keyword: string;
  interval_hours: number;
  enabled: boolean;
  last_score: number;
  last_run_at: number;
  failures: number;
};

// The site crawl's and the link planner's records as the back end sends them, until the
// generated bindings carry them (the site report itself is in report/records.ts).
export type { BrokenPage, DupGroup, IssueCount, PageSummary, SiteReport } from "../report/records";
export type { CrawlProgress, LinkProgress } from "../lib/bindings";

/** A stored crawl: the columns of its row and its report. */
export type CrawlRow = {
  id: number;
  project_id: number;
  seed_url: string;
  pages: number;
  avg_score: number;
  created_at: string;
  report: SiteReport;
};

/** A stored crawl without its report, as the crawl list shows it. */
export type CrawlMeta = {
  id: number;
  project_id: number;
  seed_url: string;
  pages: number;
  avg_score: number;
  created_at: string;
};

/** One proposed internal link from a source page to a target page. */
export type LinkSuggestion = {
  source_page_id: number;
  source_url: string;
  source_title: string;
  target_url: string;
  target_title: string;
  /** A phrase of the source copy; empty: add a sentence with the link. */
  anchor: string;
  link_confidence: number;
  /** -1 when `anchor` is empty. */
  anchor_confidence: number;
  evidence: string[];
};

/** The planner's conclusion for one page. */
export type PageOutcome = {
  page_id: number;
  url: string;
  title: string;
  candidates: number;
  suggested: number;
  /** "suggested", "nothing_fits", "no_candidates", "skipped" or "failed". */
  status: string;
  error: string;
};

/** One internal-link plan over one crawl. */
export type LinkPlan = {
  id: number;
  project_id: number;
  crawl_id: number;
  model: string;
  pages: number;
  pages_with_links: number;
  pages_nothing_fits: number;
  pages_no_candidates: number;
  pages_failed: number;
  suggestions: LinkSuggestion[];
  outcomes: PageOutcome[];
  input_tokens: number;
  cost_usd: number;
  elapsed_ms: number;
  created_at: string;
};

/** Commands of the command table that the bindings do not carry yet. */
export type Pending = {
  tick_monitors(): Promise<Alert[]>;
  list_monitors(project_id: number): Promise<Monitor[]>;
  create_monitor(
    project_id: number,
    url: string,
    keyword: string,
    recipe: string,
    interval_hours: number,
  ): Promise<Monitor>;
  unread_alerts(): Promise<number>;
  mark_alerts_read(): Promise<null>;
  crawl_site(
    project_id: number,
    seed_url: string,
    keyword: string,
    recipe: string,
    locale: string,
    max_pages: number,
  ): Promise<CrawlRow>;
  cancel_crawl(): Promise<boolean>;
  list_crawls(project_id: number): Promise<CrawlMeta[]>;
  get_crawl(id: number): Promise<CrawlRow>;
  get_crawl_page(page_id: number): Promise<PageReport>;
  delete_crawl(id: number): Promise<null>;
  jev_available(): Promise<boolean>;
  plan_internal_links(crawl_id: number): Promise<LinkPlan>;
  latest_link_plan(crawl_id: number): Promise<LinkPlan | null>;
  share_of_voice(project_id: number): Promise<ShareOfVoice>;
  list_citations(project_id: number, url: string): Promise<CitationRow[]>;
  list_gap_reports(project_id: number, url: string): Promise<GapReport[]>;
};

/** The generated commands. */
export const api = generated;

/** Whether a failure is the back end's answer to a command it does not know. */
function unknownCommand(err: unknown): boolean {
  return err instanceof Error && err.message.includes("failed: unknown command: ");
}

/** The error sentence a screen shows for a failed call. */
export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}

/**
 * A pending command, called by name as the generated functions do (so it works as soon as the
 * back end offers it), or an error the user can read when this build does not offer it yet.
 */
export function command<K extends keyof Pending>(name: K): Pending[K] {
  return (async (...args: unknown[]) => {
    try {
      return await invoke(name, ...args);
    } catch (err) {
      if (!unknownCommand(err)) throw err;
      throw new Error(`tavro command "${name}" failed: this build of the application does not offer it yet.`);
    }
  }) as Pending[K];
}
