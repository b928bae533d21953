// "Save to project" of a generator panel: the path field (the suggested path at first), a save
// that needs a path, and the write approval the back end may ask for while the save runs. The
// write goes through the same sandbox and confirmation as the fix agent's: while the save lasts,
// an "ai:confirm" request that arrives is the pending write the user approves or declines, until
// "ai:confirm:closed" says it no longer waits; the back end gives up on its own when no answer
// comes.
import type { WriteClosed, WriteRequest } from "../../lib/api";
import { errorText } from "../../lib/api";
import { listenFromNow } from "../../lib/channel";

type Channel<T> = { subscribe: (handler: (value: T | undefined) => void) => () => void };

export const NEED_PATH = "Enter a path inside the project.";

export interface SaveDeps {
  confirmRequests(): Channel<WriteRequest>;
  closedRequests(): Channel<WriteClosed>;
  saveGenerated(projectId: number, relPath: string, content: string): Promise<string>;
  respondWrite(id: number, approved: boolean): Promise<unknown>;
}

export class GeneratedSave {
  /** The path field. */
  path = $state("");
  saving = $state(false);
  /** The back end's text of the last save that succeeded. */
  saved = $state("");
  error = $state("");
  /** The write waiting for the user's decision. */
  request = $state<WriteRequest | null>(null);

  constructor(
    /** The selected project's id, 0 when none. */
    private readonly projectId: () => number,
    private readonly deps: SaveDeps,
  ) {}

  /** Saves `content` under the trimmed path; a blank path asks for one and saves nothing. */
  async save(content: string): Promise<void> {
    if (this.saving) return;
    const relPath = this.path.trim();
    this.saved = "";
    if (relPath === "") {
      this.error = NEED_PATH;
      return;
    }
    this.saving = true;
    this.error = "";
    this.request = null;
    const stop = listenFromNow(this.deps.confirmRequests(), (request) => {
      this.request = request;
    });
    const stopClosed = listenFromNow(this.deps.closedRequests(), (closed) => {
      if (this.request?.id === closed.id) this.request = null;
    });
    try {
      this.saved = await this.deps.saveGenerated(this.projectId(), relPath, content);
    } catch (err) {
      this.error = errorText(err);
    } finally {
      this.saving = false;
      this.request = null;
      stop();
      stopClosed();
    }
  }

  /** Answers the pending write; the dialog closes at once, and a failed answer is ignored. */
  decide(approved: boolean): void {
    const request = this.request;
    if (!request) return;
    this.request = null;
    this.deps.respondWrite(request.id, approved).catch(() => undefined);
  }
}
