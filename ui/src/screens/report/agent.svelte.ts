// The fix agent's run from the report screen: "Run with AI" starts a conversation with the fix
// prompt, "Send reply" continues it. While a run lasts, its "ai:fix" lines are progress (an
// "error" line is the run's failure text, "done" is ignored) and an "ai:confirm" request is the
// pending write the user approves or declines, until "ai:confirm:closed" says it no longer waits
// (answered, timed out or given up). Only payloads that arrive after the run started count, so a
// second run never shows the first one's lines or request. The state belongs to the report it
// was made for.
import type { FixMessage, FixTurn, WriteClosed, WriteRequest } from "../../lib/api";
import { errorText } from "../../lib/api";
import { listenFromNow } from "../../lib/channel";

type Channel<T> = { subscribe: (handler: (value: T | undefined) => void) => () => void };

export interface AgentDeps {
  fixLines(): Channel<FixMessage>;
  confirmRequests(): Channel<WriteRequest>;
  closedRequests(): Channel<WriteClosed>;
  runFix(projectId: number, prompt: string, history: FixTurn[]): Promise<string>;
  respondWrite(id: number, approved: boolean): Promise<unknown>;
}

export class FixAgent {
  running = $state(false);
  /** The progress lines of the current run. */
  lines = $state<FixMessage[]>([]);
  /** The conversation so far: each prompt and the model's answer. */
  turns = $state<FixTurn[]>([]);
  /** A reply sent and not answered yet. */
  pendingTurn = $state<string | null>(null);
  error = $state("");
  /** The write waiting for the user's decision. */
  request = $state<WriteRequest | null>(null);
  /** The reply box. */
  reply = $state("");

  /** Whether the activity area has anything to show. */
  shown = $derived(this.lines.length > 0 || this.turns.length > 0 || this.error !== "");

  constructor(
    /** The selected project's id, 0 when none. */
    private readonly projectId: () => number,
    private readonly deps: AgentDeps,
  ) {}

  /** Starts a new conversation with the whole fix prompt. */
  start(text: string): Promise<void> {
    if (this.running || text.trim() === "") return Promise.resolve();
    return this.ask(text, [], false);
  }

  /** Continues the conversation with the reply box's text. */
  send(): Promise<void> {
    if (this.running || this.reply.trim() === "" || this.turns.length === 0) return Promise.resolve();
    return this.ask(this.reply, this.turns, true);
  }

  /** Answers the pending write; the dialog closes at once, and a failed answer is ignored. */
  decide(approved: boolean): void {
    const request = this.request;
    if (!request) return;
    this.request = null;
    this.deps.respondWrite(request.id, approved).catch(() => undefined);
  }

  /** Forgets the conversation, its lines and its error. */
  clear(): void {
    this.turns = [];
    this.lines = [];
    this.error = "";
    this.reply = "";
  }

  private async ask(prompt: string, history: FixTurn[], continuing: boolean): Promise<void> {
    this.running = true;
    this.lines = [];
    this.error = "";
    this.request = null;
    if (continuing) this.pendingTurn = prompt;
    const stopLines = listenFromNow(this.deps.fixLines(), (line) => {
      if (line.kind === "error") this.error = line.text;
      else if (line.kind !== "done") this.lines = [...this.lines, line];
    });
    const stopRequests = listenFromNow(this.deps.confirmRequests(), (request) => {
      this.request = request;
    });
    const stopClosed = listenFromNow(this.deps.closedRequests(), (closed) => {
      if (this.request?.id === closed.id) this.request = null;
    });
    try {
      const answer = await this.deps.runFix(this.projectId(), prompt, history);
      this.turns = [...history, { role: "user", text: prompt }, { role: "assistant", text: answer }];
      if (continuing) this.reply = "";
    } catch (err) {
      this.error = errorText(err);
    } finally {
      this.running = false;
      this.pendingTurn = null;
      this.request = null;
      stopLines();
      stopRequests();
      stopClosed();
    }
  }
}
