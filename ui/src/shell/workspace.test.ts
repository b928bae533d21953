// The shell's runs against a scripted back end: which result is shown, what the monitor goal
// creates, and what a run sends without a project.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../testing/fakes";

type Answer = (...args: unknown[]) => unknown;
const backend = vi.hoisted(() => ({
  answers: new Map<string, Answer>(),
  calls: [] as { command: string; args: unknown[] }[],
}));

vi.mock("@tavro/runtime", () => ({
  version: "test",
  invoke: async (command: string, ...args: unknown[]) => {
    backend.calls.push({ command, args });
    const answer = backend.answers.get(command);
    if (!answer) throw new Error(`tavro command "${command}" failed: unknown command: ${command}`);
    return answer(...args);
  },
  channel: () => ({ subscribe: () => () => {} }),
  checkForUpdates: async () => backend.answers.get("check updates")!(),
}));

const { Workspace } = await import("./workspace.svelte");

function report(url: string) {
  return { url, final_url: url, score: 80, error: "" };
}

beforeEach(() => {
  backend.answers.clear();
  backend.calls.length = 0;
  backend.answers.set("recent_reports", () => []);
});

describe("runs", () => {
  it("shows only the second of two quick runs; the first ends with the stale notice", async () => {
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    const pending = [first, second];
    backend.answers.set("analyze_and_save", () => pending.shift()!.promise);
    const shell = new Workspace();
    shell.launcher.chooseGoal("audit");
    shell.launcher.url = "https://a.test/one";
    const a = shell.launcher.run();
    shell.launcher.url = "https://a.test/two";
    const b = shell.launcher.run();
    expect(shell.launcher.running).toBe(true);
    second.resolve({ id: 2, report: report("https://a.test/two") });
    await b;
    first.resolve({ id: 1, report: report("https://a.test/one") });
    await a;
    expect(shell.launcher.openReport?.id).toBe(2);
    expect(shell.views.view).toBe("report");
    expect(shell.toasts.toast?.text).toBe("Analysis finished for the previously selected project.");
    expect(shell.launcher.running).toBe(false);
  });

  it("drops a result when the project changed while it ran", async () => {
    const only = deferred<unknown>();
    backend.answers.set("analyze_and_save", () => only.promise);
    const shell = new Workspace();
    shell.projects.list = [{ id: 4, name: "P", site_url: "", local_path: "", created_at: "" }];
    shell.launcher.url = "https://a.test/";
    const run = shell.launcher.run();
    shell.projects.select(4);
    only.resolve({ id: 1, report: report("https://a.test/") });
    await run;
    expect(shell.launcher.openReport).toBeNull();
    expect(shell.toasts.toast?.text).toBe("Analysis finished for the previously selected project.");
  });

  it("sends project 0, the trimmed inputs, the recipe value and the locale", async () => {
    backend.answers.set("analyze_and_save", () => ({ id: 1, report: report("https://a.test/") }));
    const shell = new Workspace();
    shell.launcher.chooseGoal("optimize");
    shell.launcher.recipe = "internal_links";
    shell.launcher.url = "  https://a.test/  ";
    shell.launcher.keyword = " tents ";
    shell.launcher.language = "de";
    shell.launcher.market = "AT";
    await shell.launcher.run();
    expect(backend.calls.find((c) => c.command === "analyze_and_save")?.args).toEqual([
      0,
      "https://a.test/",
      "tents",
      "indexed",
      "de-AT",
    ]);
  });

  it("says the build lacks a command the back end does not know, and passes other failures on", async () => {
    // A command the bindings do not carry yet, called by name, against a back end without it.
    const { command } = await import("../lib/api");
    await expect(command("list_gap_reports")(3, "")).rejects.toThrow(
      'tavro command "list_gap_reports" failed: this build of the application does not offer it yet.',
    );
    backend.answers.set("analyze_and_save", () => {
      throw new Error('tavro command "analyze_and_save" failed: the page could not be fetched');
    });
    const shell = new Workspace();
    shell.launcher.url = "https://a.test/";
    await shell.launcher.run();
    expect(shell.toasts.toast).toMatchObject({ text: 'tavro command "analyze_and_save" failed: the page could not be fetched', error: true });
  });

  it("opens a report whose fetch failed without a toast, and watches no such page", async () => {
    const failedRun = { ...report("https://gone.test/"), score: 0, error: "Request failed: error trying to connect" };
    backend.answers.set("analyze_and_save", () => ({ id: 4, report: failedRun }));
    backend.answers.set("list_monitors", () => []);
    const shell = new Workspace();
    shell.projects.list = [{ id: 3, name: "P", site_url: "", local_path: "", created_at: "" }];
    shell.projects.select(3);
    for (const goal of ["audit", "monitor"] as const) {
      shell.launcher.chooseGoal(goal);
      shell.launcher.url = "https://gone.test/";
      await shell.launcher.run();
      expect(shell.views.view, goal).toBe("report");
      expect(shell.launcher.openReport?.report, goal).toEqual(failedRun);
      expect(shell.toasts.toast, goal).toBeFalsy();
    }
    expect(backend.calls.map((c) => c.command)).not.toContain("create_monitor");
  });

  it("refuses a run without a URL, and the monitor goal without a project", async () => {
    const shell = new Workspace();
    await shell.launcher.run();
    expect(shell.toasts.toast).toMatchObject({ text: "Enter a page URL first.", error: true });
    shell.launcher.chooseGoal("monitor");
    shell.launcher.url = "https://a.test/";
    await shell.launcher.run();
    expect(shell.toasts.toast).toMatchObject({ text: "Track changes needs a project — pick or create one first.", error: true });
    expect(backend.calls.some((c) => c.command === "analyze_and_save")).toBe(false);
  });
});

describe("crawl goal", () => {
  it("crawls the project's site from the crawl view, and clears the crawl when the project changes", async () => {
    const crawl = deferred<unknown>();
    backend.answers.set("crawl_site", () => crawl.promise);
    backend.answers.set("list_crawls", () => []);
    const shell = new Workspace();
    shell.projects.list = [
      { id: 3, name: "P", site_url: "https://p.test/", local_path: "", created_at: "" },
      { id: 4, name: "Q", site_url: "https://q.test/", local_path: "", created_at: "" },
    ];
    shell.projects.select(3);
    shell.launcher.chooseGoal("crawl");
    shell.launcher.keyword = " bread ";
    shell.launcher.maxPages = 40;
    const run = shell.launcher.run();
    expect(shell.views.view).toBe("crawl");
    expect(shell.launcher.running).toBe(true);
    crawl.resolve({ id: 5, project_id: 3, seed_url: "https://p.test/", pages: 1, avg_score: 70, created_at: "", report: { cancelled: false } });
    await run;
    expect(backend.calls.find((c) => c.command === "crawl_site")?.args).toEqual([3, "https://p.test/", "bread", "", "", 40]);
    expect(shell.crawl.shownId).toBe(5);
    expect(shell.launcher.running).toBe(false);
    shell.projects.select(4);
    expect(shell.crawl.shown).toBeNull();
    expect(shell.crawl.seed).toBe("https://q.test/");
  });
});

describe("project switch", () => {
  const projects = [
    { id: 3, name: "P", site_url: "https://p.test/", local_path: "", created_at: "" },
    { id: 4, name: "Q", site_url: "https://q.test/", local_path: "", created_at: "" },
  ];

  it("starts the next crawl without the address and keyword typed for the previous project", async () => {
    backend.answers.set("list_projects", () => projects);
    backend.answers.set("analyze_and_save", () => ({ id: 1, report: report("https://p.test/bread") }));
    backend.answers.set("list_crawls", () => []);
    backend.answers.set("crawl_site", () => ({ id: 5, project_id: 4, seed_url: "https://q.test/", pages: 1, avg_score: 70, created_at: "", report: { cancelled: false } }));
    const shell = new Workspace();
    await shell.projects.load();
    expect(shell.projects.selectedId).toBe(3);
    shell.launcher.chooseGoal("audit");
    shell.launcher.url = "https://p.test/bread";
    shell.launcher.keyword = "sourdough";
    await shell.launcher.run();
    shell.projects.select(4);
    expect([shell.launcher.url, shell.launcher.keyword]).toEqual(["", ""]);
    shell.launcher.chooseGoal("crawl");
    await shell.launcher.run();
    expect(backend.calls.find((c) => c.command === "crawl_site")?.args.slice(0, 3)).toEqual([4, "https://q.test/", ""]);
  });

  it("keeps the launcher's inputs for a project just created for their site, not for another", async () => {
    const rows = [
      { url: "https://q.test/page", kept: ["https://q.test/page", "tents"] },
      { url: "https://p.test/page", kept: ["", ""] },
    ];
    for (const row of rows) {
      backend.answers.set("list_projects", () => projects.slice(0, 1));
      const shell = new Workspace();
      await shell.projects.load();
      shell.launcher.url = row.url;
      shell.launcher.keyword = "tents";
      backend.answers.set("list_projects", () => projects);
      await shell.projectSaved(4, true);
      expect([shell.projects.selectedId, shell.launcher.url, shell.launcher.keyword], row.url).toEqual([4, ...row.kept]);
    }
  });
});

describe("the screens on a project switch", () => {
  const projects = [
    { id: 3, name: "P", site_url: "https://p.test/", local_path: "", created_at: "" },
    { id: 4, name: "Q", site_url: "https://q.test/", local_path: "", created_at: "" },
  ];

  it("leave the report for the launcher, and read the shown screen's list for the new project only", async () => {
    backend.answers.set("get_report", () => ({ id: 7, report: report("https://p.test/") }));
    for (const command of ["list_reports", "url_trends", "citation_summary", "bot_visit_trends", "list_crawls"]) {
      backend.answers.set(command, () => []);
    }
    backend.answers.set("share_of_voice", () => null);
    const rows: { view: "launch" | "report" | "history" | "trends"; then: string; reads: string[] }[] = [
      { view: "launch", then: "launch", reads: [] },
      { view: "report", then: "launch", reads: [] },
      { view: "history", then: "history", reads: ["list_reports"] },
      { view: "trends", then: "trends", reads: ["url_trends", "list_reports"] },
    ];
    for (const row of rows) {
      const shell = new Workspace();
      shell.projects.list = projects;
      shell.projects.select(3);
      if (row.view === "report") await shell.launcher.openStored(7);
      else shell.views.show(row.view);
      expect(shell.views.view, row.view).toBe(row.view);
      backend.calls.length = 0;
      shell.projects.select(4);
      expect(shell.views.view, row.view).toBe(row.then);
      expect(shell.launcher.openReport, row.view).toBeNull();
      await vi.waitFor(() => {
        const read = backend.calls.filter((c) => c.command !== "recent_reports");
        expect(read.filter((c) => row.reads.includes(c.command)).map((c) => [c.command, c.args[0]]), row.view).toEqual(
          row.reads.map((command) => [command, 4]),
        );
        expect(read.filter((c) => c.command === "list_reports" || c.command === "url_trends").length, row.view).toBe(
          row.reads.length,
        );
      });
    }
  });
});

describe("monitor goal", () => {
  it("creates nothing for a page already watched", async () => {
    backend.answers.set("analyze_and_save", () => ({ id: 1, report: report("https://a.test/page") }));
    backend.answers.set("list_monitors", () => [
      { id: 7, url: "https://a.test/page/", keyword: "", interval_hours: 24, enabled: true, last_score: 60, last_run_at: 0, failures: 0 },
    ]);
    const shell = new Workspace();
    shell.projects.list = [{ id: 3, name: "P", site_url: "", local_path: "", created_at: "" }];
    shell.projects.select(3);
    shell.launcher.chooseGoal("monitor");
    shell.launcher.url = "https://a.test/page";
    await shell.launcher.run();
    expect(shell.toasts.toast?.text).toBe("Already monitored daily — see Monitors.");
    expect(backend.calls.some((c) => c.command === "create_monitor")).toBe(false);
  });

  it("creates a monitor with the chosen interval otherwise", async () => {
    backend.answers.set("analyze_and_save", () => ({ id: 1, report: report("https://a.test/page") }));
    backend.answers.set("list_monitors", () => []);
    backend.answers.set("create_monitor", () => ({}));
    const shell = new Workspace();
    shell.projects.list = [{ id: 3, name: "P", site_url: "", local_path: "", created_at: "" }];
    shell.projects.select(3);
    shell.launcher.chooseGoal("monitor");
    shell.launcher.interval = 168;
    shell.launcher.url = "https://a.test/page";
    shell.launcher.keyword = "k";
    await shell.launcher.run();
    expect(backend.calls.find((c) => c.command === "create_monitor")?.args).toEqual([3, "https://a.test/page", "k", "monitor", 168]);
    expect(shell.toasts.toast?.text).toBe("Monitoring weekly — see Monitors.");
  });
});

describe("the update check", () => {
  it("says when the application is up to date or the check failed, and leaves a found update to its notice", async () => {
    const rows: { answer: Answer; toast: { text: string; error: boolean } | null }[] = [
      { answer: () => "current", toast: { text: "Tavro Mox is up to date.", error: false } },
      { answer: () => "available", toast: null },
      {
        answer: () => {
          throw new Error("update check failed: the update manifest answered HTTP 500");
        },
        toast: { text: "Could not check for updates: the update manifest answered HTTP 500", error: true },
      },
    ];
    for (const row of rows) {
      backend.answers.set("check updates", row.answer);
      const shell = new Workspace();
      await shell.checkUpdates();
      expect(shell.toasts.toast ? { text: shell.toasts.toast.text, error: shell.toasts.toast.error } : null).toEqual(row.toast);
    }
  });
});

describe("settings defaults", () => {
  it("take the saved locale and recipe into the launcher", () => {
    const shell = new Workspace();
    shell.launcher.applyDefaults({ default_locale: "fr-CA", default_recipe: "canonical" } as never);
    expect([shell.launcher.language, shell.launcher.market, shell.launcher.goal, shell.launcher.recipe]).toEqual(["fr", "CA", "indexed", "canonical"]);
  });
});

describe("start-up", () => {
  it("selects the newest project, the first the back end lists", async () => {
    backend.answers.set("list_projects", () => [
      { id: 9, name: "Zeta", site_url: "", local_path: "", created_at: "" },
      { id: 2, name: "Alpha", site_url: "", local_path: "", created_at: "" },
    ]);
    const shell = new Workspace();
    await shell.projects.load();
    expect(shell.projects.selectedId).toBe(9);
    expect(shell.projects.sorted.map((p) => p.name)).toEqual(["Alpha", "Zeta"]);
  });

  it("fills a history opened before the projects arrived with the selected project's runs", async () => {
    const projects = deferred<unknown>();
    backend.answers.set("list_projects", () => projects.promise);
    backend.answers.set("list_reports", (project) =>
      project === 9 ? [{ id: 3, project_id: 9, url: "https://a.test/", score: 80 }] : [],
    );
    const shell = new Workspace();
    const loading = shell.projects.load();
    shell.views.show("history");
    await vi.waitFor(() => expect(shell.saved.historyLoaded).toBe(true));
    projects.resolve([{ id: 9, name: "Zeta", site_url: "", local_path: "", created_at: "" }]);
    await loading;
    await vi.waitFor(() => expect(shell.saved.history.map((r) => r.id)).toEqual([3]));
    expect(shell.saved.historyLoaded).toBe(true);
  });

  it("keeps No project when there are none, and says why the list failed", async () => {
    backend.answers.set("list_projects", () => []);
    const shell = new Workspace();
    await shell.projects.load();
    expect(shell.projects.selectedId).toBe(0);
    backend.answers.set("list_projects", () => {
      throw new Error('tavro command "list_projects" failed: database is locked');
    });
    await shell.projects.load();
    expect(shell.toasts.toast).toMatchObject({ text: 'tavro command "list_projects" failed: database is locked', error: true });
  });
});
