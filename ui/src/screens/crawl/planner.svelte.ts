// Internal-link planning for one shown crawl: whether Jev can judge (a TypeSafe key is set), the
// newest plan, and a planning run with its "links" progress. The overview makes one per crawl id,
// so a plan and its progress belong to that crawl. Errors are kept as text for the section.
import type { LinkPlan, LinkProgress } from "../../lib/api";
import { api, errorText } from "../../lib/api";
import { listenFromNow } from "../../lib/channel";

export interface PlannerDeps {
  channel(name: "links"): { subscribe: (handler: (value: LinkProgress | undefined) => void) => () => void };
  writeClipboard(text: string): Promise<void>;
  later(run: () => void, ms: number): () => void;
}

export const COPIED_MS = 1500;

export class LinkPlanner {
  /** Null until known. */
  jev = $state<boolean | null>(null);
  plan = $state<LinkPlan | null>(null);
  planning = $state(false);
  done = $state(0);
  total = $state(0);
  error = $state("");
  copied = $state(false);

  private cancelCopied: (() => void) | undefined;

  constructor(
    readonly crawlId: number,
    private readonly deps: PlannerDeps,
  ) {}

  /** Reads Jev's availability and the crawl's newest plan; Jev unreadable counts as unavailable. */
  async load(): Promise<void> {
    const [jev, plan] = await Promise.allSettled([
      api.jev_available(),
      api.latest_link_plan(this.crawlId),
    ]);
    this.jev = jev.status === "fulfilled" && jev.value === true;
    if (plan.status === "fulfilled") {
      if (!this.planning) this.plan = plan.value ?? null;
    } else if (!this.planning) {
      this.error = errorText(plan.reason);
    }
  }

  /** The button's words. */
  get label(): string {
    if (this.planning) return ` Judging ${this.done}/${this.total > 0 ? this.total : "…"}`;
    return this.plan ? "Plan again" : "Plan internal links";
  }

  async run(): Promise<void> {
    if (this.planning) return;
    this.planning = true;
    this.error = "";
    this.done = 0;
    this.total = 0;
    const stop = listenFromNow(this.deps.channel("links"), (e) => {
      this.done = e.done;
      this.total = e.total;
    });
    try {
      this.plan = await api.plan_internal_links(this.crawlId);
    } catch (err) {
      this.error = errorText(err);
    } finally {
      this.planning = false;
      stop();
    }
  }

  /** Copies the text (the plan's Markdown); "Copied" shows for 1,500 ms. */
  async copy(text: string): Promise<void> {
    try {
      await this.deps.writeClipboard(text);
    } catch (err) {
      this.error = errorText(err);
      return;
    }
    this.cancelCopied?.();
    this.copied = true;
    this.cancelCopied = this.deps.later(() => (this.copied = false), COPIED_MS);
  }

  dispose(): void {
    this.cancelCopied?.();
  }
}
