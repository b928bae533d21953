// The smaller rules of the shell: theme, project dialog, alert polling, runs and settings.
import { describe, expect, it } from "vitest";
import { ANSWER_ENGINES, type Alert, type Monitor, type Project } from "./api";
import { alertNotice, alertToast, alreadyMonitored, monitoring, watching } from "./monitoring";
import { byName, siteUrlProblem, validateProject } from "./project";
import { RunGuard } from "./runs";
import type { Settings } from "./api";
import {
  canConnect,
  changedOnto,
  defaultSettings,
  engineList,
  probeKeyPlaceholder,
  propertiesHeading,
  requestTimeout,
  saveChanges,
  saveSettings,
  setTextField,
  textField,
} from "./settings";
import { isLight, nextTheme, parseTheme } from "./theme";

describe("theme", () => {
  it("cycles auto → light → dark and follows the system only on auto", () => {
    expect([nextTheme("auto"), nextTheme("light"), nextTheme("dark")]).toEqual(["light", "dark", "auto"]);
    for (const stored of [null, "", "blue", "auto"]) expect(parseTheme(stored)).toBe("auto");
    const rows = [
      { choice: "auto", system: true, light: true },
      { choice: "auto", system: false, light: false },
      { choice: "light", system: false, light: true },
      { choice: "dark", system: true, light: false },
    ] as const;
    for (const row of rows) expect(isLight(row.choice, row.system)).toBe(row.light);
  });
});

describe("project dialog", () => {
  it("requires a name and trims what it saves", () => {
    expect(validateProject({ name: "  ", site_url: "https://a.test", local_path: "" })).toEqual({
      ok: false,
      error: "Project name is required.",
      field: "name",
    });
    expect(validateProject({ name: " Acme ", site_url: " https://a.test/ ", local_path: " /src " })).toEqual({
      ok: true,
      value: { name: "Acme", site_url: "https://a.test/", local_path: "/src" },
    });
  });

  it("checks the site address as typed, and names the field a save stops at", () => {
    const rows: [string, string][] = [
      ["", ""],
      ["  ", ""],
      ["https://a.test/", ""],
      ["http://127.0.0.1:8080/shop", ""],
      ["example.com", ""],
      ["ftp://a.test/", "The site's address must start with http:// or https://."],
      ["mailto:me@a.test", "The site's address must start with http:// or https://."],
      ["https://", "Enter the site's web address, like https://example.com."],
      ["my site", "Enter the site's web address, like https://example.com."],
    ];
    for (const [text, want] of rows) expect(siteUrlProblem(text), text).toBe(want);
    expect(validateProject({ name: "Acme", site_url: "ftp://a.test", local_path: "" })).toEqual({
      ok: false,
      error: "The site's address must start with http:// or https://.",
      field: "site_url",
    });
    // The name comes first.
    expect(validateProject({ name: "", site_url: "ftp://a.test", local_path: "" })).toMatchObject({ field: "name" });
  });

  it("lists projects by name", () => {
    const p = (id: number, name: string): Project => ({ id, name, site_url: "", local_path: "", created_at: "" });
    expect(byName([p(1, "beta"), p(2, "Alpha"), p(3, "site 10"), p(4, "site 9")]).map((x) => x.id)).toEqual([2, 1, 4, 3]);
  });
});

describe("alert polling and monitors", () => {
  const alert = (kind: string, url: string, message: string): Alert => ({
    id: 1,
    project_id: 1,
    monitor_id: 1,
    url,
    kind,
    message,
    old_score: 0,
    new_score: 0,
    read: false,
    created_at: "",
  });

  it("notifies every alert but improvements, and counts them in the toast", () => {
    expect(alertNotice(alert("score_drop", "https://a.test/", "down 12"))).toEqual({
      title: "Tavro Mox — score drop",
      body: "https://a.test/: down 12",
    });
    expect(alertNotice(alert("improved", "u", "m"))).toBeUndefined();
    expect([alertToast(1), alertToast(2)]).toEqual(["1 new monitor alert", "2 new monitor alerts"]);
  });

  it("finds an existing monitor, trailing slashes ignored, and names its interval", () => {
    const m = (url: string, interval_hours: number): Monitor => ({
      id: 1,
      project_id: 1,
      url,
      keyword: "",
      recipe: "audit",
      interval_hours,
      enabled: true,
      last_run_at: 0,
      last_score: -1,
      failures: 0,
      created_at: "",
    });
    const daily = m("https://a.test/page/", 24);
    expect(watching([daily], "https://a.test/page")).toBe(daily);
    expect(watching([daily], "https://a.test/other")).toBeUndefined();
    expect(alreadyMonitored(daily)).toBe("Already monitored daily — see Monitors.");
    expect(alreadyMonitored(m("x", 12))).toBe("Already monitored every 12h — see Monitors.");
    expect([monitoring(24), monitoring(168), monitoring(5)]).toEqual([
      "Monitoring daily — see Monitors.",
      "Monitoring weekly — see Monitors.",
      "Monitoring on a schedule — see Monitors.",
    ]);
  });
});

describe("runs", () => {
  it("shows only the latest run's result, and none after the project changed", () => {
    const guard = new RunGuard();
    const first = guard.start();
    const second = guard.start();
    expect([first(), second()]).toEqual([false, true]);
    guard.selectionChanged();
    expect(second()).toBe(false);
    expect(guard.start()()).toBe(true);
  });
});

describe("settings", () => {
  it("stores 20 for an empty, zero or broken request timeout, holds it to 3–120 whole seconds, and says so", () => {
    const rows: [unknown, number, string][] = [
      [45, 45, ""],
      ["7", 7, ""],
      [120, 120, ""],
      [0, 20, "A request timeout of 0 seconds is not allowed; it is set to 20."],
      ["", 20, "An empty request timeout is not a number of seconds; it is set to 20."],
      [null, 20, "An empty request timeout is not a number of seconds; it is set to 20."],
      [NaN, 20, "An empty request timeout is not a number of seconds; it is set to 20."],
      ["abc", 20, "A request timeout of “abc” is not a number of seconds; it is set to 20."],
      [1, 3, "A request timeout of 1 is outside 3 to 120 seconds; it is set to 3."],
      [-5, 3, "A request timeout of -5 is outside 3 to 120 seconds; it is set to 3."],
      ["600", 120, "A request timeout of 600 is outside 3 to 120 seconds; it is set to 120."],
      [7.6, 8, "A request timeout of 7.6 is not a whole number of seconds; it is set to 8."],
    ];
    for (const [given, seconds, note] of rows) expect(requestTimeout(given), String(given)).toEqual({ seconds, note });
  });

  it("disables Connect Google without a client id and secret, while busy, or without a project in per-project mode", () => {
    const base = { ...defaultSettings(), gsc_client_id: "id", gsc_client_secret: "secret" };
    const rows = [
      { s: base, project: 0, busy: false, ok: true },
      { s: { ...base, gsc_client_secret: "  " }, project: 1, busy: false, ok: false },
      { s: { ...base, gsc_client_id: "" }, project: 1, busy: false, ok: false },
      { s: base, project: 1, busy: true, ok: false },
      { s: { ...base, gsc_per_project: true }, project: 0, busy: false, ok: false },
      { s: { ...base, gsc_per_project: true }, project: 3, busy: false, ok: true },
    ];
    for (const row of rows) expect(canConnect(row.s, row.project, row.busy)).toBe(row.ok);
  });

  it("installs or removes the background agent only when the save changes its switch", async () => {
    const status = (enabled: boolean, error = "") => ({
      enabled,
      installed: enabled && !error,
      last_tick: 0,
      exe: "/opt/tavro-mox",
      log_path: "/home/u/.local/state/Tavro Mox/tick.log",
      interval_secs: 900,
      error,
    });
    const rows = [
      { was: false, now: false, error: "", switched: [], toast: "Settings saved.", bad: false },
      { was: true, now: true, error: "", switched: [], toast: "Settings saved.", bad: false },
      { was: false, now: true, error: "", switched: [true], toast: "Settings saved.", bad: false },
      { was: true, now: false, error: "", switched: [false], toast: "Settings saved.", bad: false },
      {
        was: false,
        now: true,
        error: "systemctl --user enable failed: no user manager",
        switched: [true],
        toast: "Settings saved, but the background runner could not be installed: systemctl --user enable failed: no user manager",
        bad: true,
      },
      {
        was: true,
        now: false,
        error: "could not remove the timer",
        switched: [false],
        toast: "Settings saved, but the background runner could not be removed: could not remove the timer",
        bad: true,
      },
    ];
    for (const row of rows) {
      const calls: string[] = [];
      const switched: boolean[] = [];
      const api = {
        get_settings: async () => ({ ...defaultSettings(), background_runner: row.was }),
        save_settings: async () => void calls.push("save_settings"),
        set_background_runner: async (enabled: boolean) => {
          calls.push("set_background_runner");
          switched.push(enabled);
          return status(enabled, row.error);
        },
      };
      const next = { ...defaultSettings(), background_runner: row.now };
      const saved = await saveSettings(api, next, row.was, { ...defaultSettings(), background_runner: row.was });
      const label = `${row.was} → ${row.now} ${row.error}`;
      expect(calls[0], label).toBe("save_settings");
      expect(switched, label).toEqual(row.switched);
      expect(saved, label).toEqual({ text: row.toast, error: row.bad, switched: row.was !== row.now });
    }
  });

  it("says after the save what it made of a timeout it could not keep", async () => {
    const api = {
      get_settings: async () => defaultSettings(),
      save_settings: async () => undefined,
      set_background_runner: async () => ({}) as never,
    };
    const saved = await saveSettings(api, defaultSettings(), false, defaultSettings(), "An empty request timeout is not a number of seconds; it is set to 20.");
    expect(saved.text).toBe("Settings saved. An empty request timeout is not a number of seconds; it is set to 20.");
  });

  it("switches nothing when the settings could not be saved", async () => {
    let switched = false;
    const api = {
      get_settings: async () => defaultSettings(),
      save_settings: async () => {
        throw new Error("the database is closed: the application is ending");
      },
      set_background_runner: async () => {
        switched = true;
        throw new Error("not reached");
      },
    };
    await expect(saveSettings(api, { ...defaultSettings(), background_runner: true }, false, defaultSettings())).rejects.toThrow(
      "the database is closed",
    );
    expect(switched).toBe(false);
  });

  it("writes only the fields the dialog changed onto the settings as stored now", async () => {
    const shown: Settings = { ...defaultSettings(), agency_name: "Acme", request_timeout: 20 };
    // Meanwhile another save changed the agency and a key this dialog did not touch.
    const stored: Settings = { ...shown, agency_name: "Acme Ltd", probe_gemini_key: "AIza-new" };
    const edited: Settings = { ...shown, request_timeout: 45, default_locale: "de-DE" };
    expect(changedOnto(stored, shown, edited)).toEqual({ ...stored, request_timeout: 45, default_locale: "de-DE" });
    // A field changed here and there: this dialog's change is the one the user just made.
    expect(changedOnto(stored, shown, { ...shown, agency_name: "Mine" }).agency_name).toBe("Mine");
    // Nothing changed: the stored record is written back as it is.
    expect(changedOnto(stored, shown, shown)).toEqual(stored);

    const written: Settings[] = [];
    const api = {
      get_settings: async () => stored,
      save_settings: async (s: Settings) => void written.push(s),
    };
    expect(await saveChanges(api, shown, edited)).toEqual(written[0]);
    expect(written).toEqual([{ ...stored, request_timeout: 45, default_locale: "de-DE" }]);
  });

  it("starts every answer engine's fields at its row's defaults and reaches them by name", () => {
    const s = defaultSettings();
    expect(Object.keys(s)).toHaveLength(28);
    for (const e of ANSWER_ENGINES) {
      expect(textField(s, e.key_field)).toBe("");
      expect(textField(s, e.model_field)).toBe(e.default_model);
      if (e.endpoint_field !== "") expect(textField(s, e.endpoint_field)).toBe(e.default_endpoint);
    }
    expect(s.probe_gemini_model).toBe("gemini-3.8-flash");
    setTextField(s, "probe_gemini_model", "gemini-x");
    setTextField(s, "probe_nobody_model", "x"); // no such field: nothing is added
    setTextField(s, "confirm_writes", "x"); // not a text field: left as it is
    expect(s.probe_gemini_model).toBe("gemini-x");
    expect(Object.keys(s)).toHaveLength(28);
    expect(s.confirm_writes).toBe(true);
    expect(textField(s, "confirm_writes")).toBe("");
    expect(engineList()).toBe("ChatGPT, Claude, Perplexity and Gemini");
  });

  it("names the agent's key as the probe key's stand-in for the same provider", () => {
    const s = { ...defaultSettings(), ai_provider: "anthropic", ai_api_key: "sk-ant-x" };
    const [chatgpt, claude, perplexity] = ANSWER_ENGINES;
    expect(probeKeyPlaceholder(s, claude)).toBe("Using the AI agent key");
    expect(probeKeyPlaceholder(s, chatgpt)).toBe("sk-…");
    expect(probeKeyPlaceholder({ ...s, ai_api_key: "" }, claude)).toBe("sk-ant-…");
    // An engine that borrows no key keeps its own form whatever the agent's provider.
    expect(probeKeyPlaceholder({ ...s, ai_provider: "" }, perplexity)).toBe("pplx-…");
    expect([propertiesHeading(1), propertiesHeading(0), propertiesHeading(3)]).toEqual(["1 property", "0 properties", "3 properties"]);
  });
});
