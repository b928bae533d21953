// The monitors view's state for the selected project: its monitors, scheduled citation probes,
// alerts and run log, the background runner's status, the add form, and the actions on each
// monitor and schedule. Every change reads the whole view again; reads that fail leave their
// list empty, actions that fail say so in a system alert (pausing or deleting a monitor fails
// silently). When the selection moves to another project the lists are emptied at once and read
// for it, so nothing of the previous project stays on screen to be acted on; a generation
// counter keeps a read that returns after the project changed out.
import type { Alert, BackgroundStatus, Monitor, ProbeSchedule, RunEntry } from "../../lib/api";
import { api, errorText } from "../../lib/api";

export interface MonitorsDeps {
  projectId(): number;
  alert(message: string): void;
  /** Called after the alerts were marked read, so the shell's badge can follow. */
  markedRead(): void;
  /** Called after a run raised alerts, so the shell's badge can count them. */
  alertsRaised(): void;
}

export const RUN_LOG_ROWS = 40;

export class MonitorsState {
  loading = $state(true);
  monitors = $state<Monitor[]>([]);
  schedules = $state<ProbeSchedule[]>([]);
  alerts = $state<Alert[]>([]);
  runs = $state<RunEntry[]>([]);
  status = $state<BackgroundStatus | null>(null);
  busyRunner = $state(false);
  running = $state(0);

  url = $state("");
  keyword = $state("");
  recipe = $state("audit");
  interval = $state(24);

  /** The project the lists belong to; null before the first read. */
  private shown: number | null = null;
  private generation = 0;

  constructor(private readonly deps: MonitorsDeps) {}

  /**
   * Reads the view for the selected project. A project other than the one shown empties the
   * lists first ("Loading…" until they are in).
   */
  async load(): Promise<void> {
    const generation = ++this.generation;
    const project = this.deps.projectId();
    if (project !== this.shown) {
      this.shown = project;
      this.loading = true;
      this.monitors = [];
      this.schedules = [];
      this.alerts = [];
      this.runs = [];
    }
    const [monitors, alerts, schedules] = await Promise.all([
      api.list_monitors(project).catch(() => [] as Monitor[]),
      api.list_alerts(project).catch(() => [] as Alert[]),
      api.list_probe_schedules(project).catch(() => [] as ProbeSchedule[]),
    ]);
    const runs = await api.list_run_log(project, RUN_LOG_ROWS).catch(() => [] as RunEntry[]);
    const status = await api.background_status().catch(() => null);
    if (generation !== this.generation) return;
    this.monitors = monitors;
    this.schedules = schedules;
    this.alerts = alerts;
    this.runs = runs;
    this.status = status;
    this.loading = false;
  }

  private async act(action: () => Promise<unknown>, quiet = false): Promise<void> {
    try {
      await action();
    } catch (err) {
      if (!quiet) this.deps.alert(errorText(err));
    }
    await this.load();
  }

  async add(): Promise<void> {
    const url = this.url.trim();
    if (!url) return;
    const keyword = this.keyword.trim();
    this.url = "";
    this.keyword = "";
    await this.act(() => api.create_monitor(this.deps.projectId(), url, keyword, this.recipe, this.interval));
  }

  async runNow(id: number): Promise<void> {
    if (this.running !== 0) return;
    this.running = id;
    try {
      await this.act(async () => {
        const raised = await api.run_monitor_now(id);
        if (raised.length > 0) this.deps.alertsRaised();
      });
    } finally {
      this.running = 0;
    }
  }

  async toggle(m: Monitor): Promise<void> {
    await this.act(() => api.toggle_monitor(m.id, !m.enabled), true);
  }

  async remove(id: number): Promise<void> {
    await this.act(() => api.delete_monitor(id), true);
  }

  /** Pauses a running schedule or resumes a paused one. */
  async toggleSchedule(s: ProbeSchedule): Promise<void> {
    await this.act(() => api.toggle_probe_schedule(s.id, !s.enabled));
  }

  async removeSchedule(id: number): Promise<void> {
    await this.act(() => api.delete_probe_schedule(id));
  }

  async markRead(): Promise<void> {
    await this.act(async () => {
      await api.mark_alerts_read();
      this.deps.markedRead();
    });
  }

  async setRunner(): Promise<void> {
    if (!this.status || this.busyRunner) return;
    this.busyRunner = true;
    try {
      this.status = await api.set_background_runner(!this.status.enabled);
    } catch (err) {
      this.deps.alert(errorText(err));
    } finally {
      this.busyRunner = false;
    }
  }
}
