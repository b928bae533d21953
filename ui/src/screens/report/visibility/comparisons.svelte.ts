// The page's comparisons with competitors: the stored ones (newest first), a new one started
// from a competitor an engine cited (put first, replacing a stored one with the same id), and
// deleting one. Shared by the cluster panel, which starts comparisons, and the comparisons panel.
import { errorText, type GapReport } from "../../../lib/api";
import { withComparison } from "./texts";

export interface ComparisonDeps {
  list(): Promise<GapReport[]>;
  compare(competitorUrl: string, query: string): Promise<GapReport>;
  remove(id: number): Promise<unknown>;
}

export class Comparisons {
  list = $state<GapReport[]>([]);
  /** The competitor address being compared; "" when none runs. */
  running = $state("");
  error = $state("");

  constructor(private readonly deps: ComparisonDeps) {}

  async load(): Promise<void> {
    try {
      this.list = await this.deps.list();
    } catch {
      this.list = [];
    }
  }

  async compare(competitorUrl: string, query: string): Promise<GapReport | null> {
    if (this.running !== "") return null;
    this.running = competitorUrl;
    this.error = "";
    try {
      const report = await this.deps.compare(competitorUrl, query);
      this.list = withComparison(this.list, report);
      return report;
    } catch (err) {
      this.error = errorText(err);
      return null;
    } finally {
      this.running = "";
    }
  }

  async remove(id: number): Promise<void> {
    try {
      await this.deps.remove(id);
      this.list = this.list.filter((r) => r.id !== id);
    } catch {
      // Deleting fails silently; the card stays.
    }
  }
}
