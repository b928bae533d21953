// What the write-approval dialog knows of one request beyond the request itself: the whole new
// content once the user asked for it ("Show all", fetched by the request's id, since the request
// carries only a bounded preview and the diff's hunks), and whether every line the write changes
// has been in view. The dialog says beside its approve button when it has not.
import type { WriteRequest } from "../../lib/api";
import { errorText } from "../../lib/api";
import { countHidden } from "./hidden";

export interface ReviewDeps {
  /** The whole new content of a pending write. */
  content(id: number): Promise<string>;
}

export class WriteReview {
  /** The whole new content, once fetched. */
  full = $state<string | null>(null);
  loading = $state(false);
  error = $state("");
  /** The shown text has been scrolled to its end (or needs no scrolling). */
  atEnd = $state(false);

  constructor(
    private readonly request: () => WriteRequest,
    private readonly deps: ReviewDeps,
  ) {}

  /** Hidden characters in the path and in the whole content. */
  get hidden(): number {
    const r = this.request();
    return countHidden(r.path) + r.hidden;
  }

  /** The dialog shows the change as a diff (a replaced file it could compare), not the text. */
  get diff(): boolean {
    const r = this.request();
    return r.replaces && r.compared && this.full === null;
  }

  /** What is drawn holds every line that matters: the whole diff, or the whole content. */
  get complete(): boolean {
    const r = this.request();
    if (this.full !== null) return true;
    return this.diff ? r.hunks_whole : r.whole;
  }

  /** Every line that matters has been in view. */
  get seen(): boolean {
    return this.complete && this.atEnd;
  }

  /** What the dialog says beside its approve button while not everything was seen. */
  get unseen(): string {
    const r = this.request();
    if (this.seen) return "";
    const lines = `${r.lines} ${r.lines === 1 ? "line" : "lines"}`;
    if (!this.complete) {
      return this.diff
        ? `Not every change is shown: Show all to read the whole new file (${lines}).`
        : `Only the start of the ${lines} is shown: Show all to read the rest.`;
    }
    return `Not everything has been in view: scroll to the end (${lines}).`;
  }

  async showAll(): Promise<void> {
    if (this.loading || this.full !== null) return;
    this.loading = true;
    this.error = "";
    try {
      this.full = await this.deps.content(this.request().id);
      this.atEnd = false;
    } catch (err) {
      this.error = errorText(err);
    } finally {
      this.loading = false;
    }
  }
}
