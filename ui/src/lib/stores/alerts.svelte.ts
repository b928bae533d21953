// The alerts and the runner that raises them: the bell's unread count, the page's own tick of the
// due monitors while the window is open, and the background runner's switches from the settings.
import { api, errorText } from "../api";
import { alertNotice, alertToast, TICK_MS } from "../monitoring";
import { notify } from "../runtime";
import type { Toasts } from "./toasts.svelte";
import type { Views } from "./views.svelte";

export class Alerts {
  unread = $state(0);
  /** Counts the background runner's switches from the settings, for the views that show it. */
  runnerSwitches = $state(0);

  private ticking = false;
  /** The failure the last tick said, so that a database busy for minutes is said once. */
  private tickFailure = "";

  constructor(
    private readonly views: Views,
    private readonly toasts: Toasts,
  ) {}

  /** Reads the count, ticks, and ticks again every interval; the returned function stops it. */
  start(): () => void {
    void this.refreshUnread().then(() => this.tick());
    const timer = setInterval(() => void this.tick(), TICK_MS);
    return () => clearInterval(timer);
  }

  /** The bell: shows the monitors and marks the alerts read. */
  async open(): Promise<void> {
    this.views.show("monitors");
    try {
      await api.mark_alerts_read();
      this.unread = 0;
    } catch (err) {
      this.toasts.fail(err);
    }
  }

  /** The settings turned the background runner on or off. */
  runnerSwitched(): void {
    this.runnerSwitches += 1;
  }

  /** Reads the unread count for the bell again. */
  async refreshUnread(): Promise<void> {
    try {
      this.unread = await api.unread_alerts();
    } catch {
      // Silent: the badge keeps its count.
    }
  }

  async tick(): Promise<void> {
    if (this.ticking) return;
    this.ticking = true;
    try {
      const alerts = await api.tick_monitors();
      this.tickFailure = "";
      if (alerts.length === 0) return;
      await this.refreshUnread();
      for (const alert of alerts) {
        const notice = alertNotice(alert);
        if (notice) void notify(notice.title, notice.body).catch(() => {});
      }
      this.toasts.say(alertToast(alerts.length));
    } catch (err) {
      // A run that could not be stored is said (once until the ticks succeed again); its alerts
      // stored before it are on the bell. The next tick tries again.
      const failure = errorText(err);
      await this.refreshUnread();
      if (failure !== this.tickFailure) this.toasts.say(failure, true);
      this.tickFailure = failure;
    } finally {
      this.ticking = false;
    }
  }
}
