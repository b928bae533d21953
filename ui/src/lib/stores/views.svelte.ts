// Which screen the content area shows. The shell's screen registry says what showing one does
// (and whether it can be shown now); this store only keeps the choice.
export type View = "launch" | "report" | "history" | "crawl" | "draft" | "botlog" | "trends" | "monitors";

export interface ViewHooks {
  /** Whether the screen can be shown now (the report only while one is open). */
  enabled(view: View): boolean;
  /** The screen was just shown: it reads what it lists afresh. */
  shown(view: View): void;
}

export class Views {
  view = $state<View>("launch");

  constructor(private readonly hooks: ViewHooks) {}

  show(view: View): void {
    if (!this.hooks.enabled(view)) return;
    this.view = view;
    this.hooks.shown(view);
  }
}
