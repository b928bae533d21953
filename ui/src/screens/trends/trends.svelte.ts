// The trends view's state for the selected project: URL score trends with their stored runs, the
// citation outcomes, the crawler visits and the share of voice, each read when the view opens and
// each empty when its read fails (a command this build lacks included); and the comparison of two
// runs of the opened URL. A generation counter drops answers that arrive after the project changed.
import type { BotTrend, CitationSummary, Comparison, ReportMeta, ShareOfVoice, UrlTrend } from "../../lib/api";
import { api } from "../../lib/api";
import { comparedPair, toggleRun } from "./trends";

async function orEmpty<T>(read: Promise<T>, empty: T): Promise<T> {
  try {
    return await read;
  } catch {
    return empty;
  }
}

export class TrendsState {
  loading = $state(false);
  trends = $state<UrlTrend[]>([]);
  reports = $state<ReportMeta[]>([]);
  citations = $state<CitationSummary[]>([]);
  visits = $state<BotTrend[]>([]);
  share = $state<ShareOfVoice | null>(null);

  /** The URL whose card is open, one at a time. */
  openUrl = $state<string | null>(null);
  selected = $state<number[]>([]);
  comparing = $state(false);
  comparison = $state<Comparison | null>(null);

  private generation = 0;

  async load(projectId: number): Promise<void> {
    const generation = ++this.generation;
    this.loading = true;
    this.openUrl = null;
    this.clearSelection();
    const [trends, reports] = await Promise.all([
      orEmpty(api.url_trends(projectId), [] as UrlTrend[]),
      orEmpty(api.list_reports(projectId), [] as ReportMeta[]),
    ]);
    const citations = await orEmpty(api.citation_summary(projectId), [] as CitationSummary[]);
    const visits = await orEmpty(api.bot_visit_trends(projectId), [] as BotTrend[]);
    const share = projectId !== 0 ? await orEmpty<ShareOfVoice | null>(api.share_of_voice(projectId), null) : null;
    if (generation !== this.generation) return;
    this.trends = trends;
    this.reports = reports;
    this.citations = citations;
    this.visits = visits;
    this.share = share;
    this.loading = false;
  }

  private clearSelection(): void {
    this.selected = [];
    this.comparison = null;
    this.comparing = false;
  }

  /** Opens a URL's card (closing the one open) or closes it; the selection starts afresh. */
  toggleCard(url: string): void {
    this.openUrl = this.openUrl === url ? null : url;
    this.clearSelection();
  }

  async select(id: number): Promise<void> {
    this.selected = toggleRun(this.selected, id);
    this.comparison = null;
    const pair = comparedPair(this.selected);
    if (!pair) return;
    const generation = this.generation;
    const wanted = this.selected;
    this.comparing = true;
    try {
      const comparison = await api.compare_reports(pair[0], pair[1]);
      if (generation === this.generation && wanted === this.selected) this.comparison = comparison;
    } catch {
      // A comparison that fails shows nothing.
    } finally {
      if (generation === this.generation && wanted === this.selected) this.comparing = false;
    }
  }
}
