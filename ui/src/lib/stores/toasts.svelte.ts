// The short notices at the foot of the window: one shown at a time, each for a few seconds.
import { errorText } from "../api";

const TOAST_MS = 2600;

export interface Toast {
  text: string;
  error: boolean;
  /** Counts the notices, so that the same words said twice show again. */
  n: number;
}

export class Toasts {
  toast = $state<Toast | null>(null);
  private timer: ReturnType<typeof setTimeout> | undefined;

  say(text: string, error = false): void {
    clearTimeout(this.timer);
    this.toast = { text, error, n: (this.toast?.n ?? 0) + 1 };
    this.timer = setTimeout(() => (this.toast = null), TOAST_MS);
  }

  fail(err: unknown): void {
    this.say(errorText(err), true);
  }
}
