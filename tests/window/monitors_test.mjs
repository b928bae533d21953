// The monitors view end to end in the real window, against a page served on loopback by this
// suite: a monitor added from the view's form, run at once, its score, run-log row and the alert
// of a red line crossed on its next run; the bell's count of unread alerts, and the count falling
// when they are marked read; the window's pass and a `tick` process racing over one database,
// each due run going to exactly one of them; the background runner switched on in the settings, its
// systemd user units written into the private home and the user's service manager asked to start
// the timer.
// With TAVRO_SCREENSHOT_DIR set, the view with its alerts and with the runner on is saved there in
// both themes.

import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { spawn } from "node:child_process";
import { after, before, describe, it } from "node:test";
import { decode } from "@msgpack/msgpack";
import { By } from "selenium-webdriver";
import { executable, Home, until } from "./harness.mjs";
import {
  button,
  createProject,
  dialog,
  field,
  gone,
  inDialog,
  launch,
  navButton,
  openSettings,
  pageOperation,
  screenshot,
  setTheme,
  shown,
  typeInto,
  watchTexts,
  watchToasts,
} from "./page.mjs";

const exe = executable("monitors_test");
const shots = process.env.TAVRO_SCREENSHOT_DIR;

const words = Array.from({ length: 300 }, (_, i) => `word${i % 37}`).join(" ");
const page = (head) => `<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<title>Watched page of the monitors suite</title>
<meta name="description" content="A page the monitors view watches, long enough to be a proper description.">
${head}
</head><body><main><h1>Watched</h1><p>${words}</p></main></body></html>`;

// The watched page, and the race's pages "/race/<n>": those answer only once two of them are
// asked for at the same time (or after 10 s), so that two passes started together are both in
// the middle of a run before either finishes one.
function serveSite() {
  const state = { head: "" };
  let held = [];
  let raceOpen = false;
  const openRace = () => {
    raceOpen = true;
    for (const answer of held) answer();
    held = [];
  };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (url.pathname.startsWith("/race/")) {
      const answer = () => {
        res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
        res.end(page(""));
      };
      if (raceOpen) return answer();
      held.push(answer);
      if (held.length === 1) setTimeout(openRace, 10000);
      if (held.length >= 2) openRace();
      return;
    }
    if (url.pathname !== "/watched") {
      res.writeHead(404, { "content-type": "text/plain" });
      res.end("not here");
      return;
    }
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end(page(state.head));
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({ server, state, base: `http://127.0.0.1:${server.address().port}` }),
    ),
  );
}

// The user's service manager, first on the private PATH: it notes each call's arguments and
// answers as `systemctl --user` does when the call succeeds (a unit it was asked about is loaded
// and enabled). The calls so far, one per line.
function recordSystemctl(home) {
  const calls = path.join(home.root, "systemctl.txt");
  fs.writeFileSync(
    path.join(home.bin, "systemctl"),
    `#!/bin/sh\nprintf '%s\\n' "$*" >> ${JSON.stringify(calls)}\n` +
      `case "$*" in\n  *--property=LoadState*) echo loaded ;;\n  *is-enabled*) echo enabled ;;\nesac\n`,
    { mode: 0o755 },
  );
  return () => (fs.existsSync(calls) ? fs.readFileSync(calls, "utf8").split("\n").filter(Boolean) : []);
}

const view = "section[aria-labelledby='monitors-heading']";
const inView = "//section[@aria-labelledby='monitors-heading']";
const textOf = (win, locator) =>
  win.driver.findElement(locator).then((e) => win.script("return arguments[0].innerText;", e));

describe("the monitors view in the window", () => {
  const home = new Home();
  const systemctl = recordSystemctl(home);
  let site;
  let win;
  // Calls one of the application's commands as the page's runtime does; its decoded answer.
  const command = async (name, ...args) => {
    const answer = await pageOperation(win, `/__cmd/${name}`, args);
    assert.equal(answer.status, 200, `${name}: ${answer.bytes.toString()}`);
    return decode(answer.bytes);
  };

  before(async () => {
    site = await serveSite();
    win = await launch(exe, home);
  });
  after(async () => {
    const reports = win ? win.sanitizerReports() : [];
    await win?.close();
    site?.server.close();
    home.remove();
    assert.deepEqual(reports, []);
  });

  it("adds a monitor, runs it, and shows its run and the red line it crossed", async () => {
    await createProject(win, { name: "Watched Co", site: site.base });
    await win.driver.findElement(navButton("Monitors")).click();
    await shown(win, By.css(`${view} [data-testid='runner']`));
    assert.match(
      await textOf(win, By.css(`${view} [data-testid='runner']`)),
      /Monitors run only while Mox is open\. Turn on background runs to make a daily monitor daily\./,
    );
    assert.match(await textOf(win, By.css(view)), /No monitors yet\. Add a URL above to track it over time\./);

    const url = `${site.base}/watched`;
    await typeInto(await win.driver.findElement(By.css(`${view} input[aria-label='Page URL']`)), url);
    await win.driver.findElement(button(inView, "Add")).click();
    const row = By.css(`${view} li.monitor`);
    await until("the new monitor", async () => (await win.driver.findElements(row)).length === 1);
    assert.match(await textOf(win, row), /—[\s\S]*\/watched[\s\S]*Daily · last run never/);

    // A new monitor is due at once, so the window's own timer may run it too, before "Run now" or
    // beside it; the view reads the log only when it opens and after its own actions. So the
    // runs are read from the log once "Run now" has returned and no run is under way, and the
    // view is opened again to show them all: each a finished run of this monitor.
    const projectId = (await command("list_projects")).find((p) => p.name === "Watched Co").id;
    const settledRuns = (what, test) =>
      until(what, async () => {
        const runs = (await command("list_run_log", projectId, 40)).filter((r) => r.kind === "monitor");
        return runs.every((r) => r.status !== "running") && test(runs) ? runs : null;
      }, { within: 60000 });
    const runTexts = async () =>
      Promise.all(
        (await win.driver.findElements(By.css(`${view} li.run`))).map((r) => win.script("return arguments[0].innerText;", r)),
      );
    // The row's button says "Running…" until the command has returned.
    const runNowButton = `${view} li.monitor button:first-of-type`;
    const runNow = By.css(runNowButton);
    const saidRunning = await watchTexts(win, runNowButton);
    await win.driver.findElement(runNow).click();
    await saidRunning.saw(/^Running…$/);
    await until("Run now to return", async () => (await textOf(win, runNow)) === "Run now", { within: 60000 });
    const first = await settledRuns("the run in the log", (runs) => runs.length >= 1);
    assert.ok(first.every((r) => r.status === "ok" && r.runner === "app"), JSON.stringify(first));
    await win.driver.findElement(navButton("Launcher")).click();
    await win.driver.findElement(navButton("Monitors")).click();
    await until("the runs in the view", async () => {
      const runs = await runTexts();
      return runs.length === first.length &&
        runs.every((r) => /Monitor[\s\S]*\/watched[\s\S]*app[\s\S]*ok[\s\S]*· score \d+/.test(r));
    });
    assert.match(await textOf(win, row), /^\d+/, "the run's score");

    // Run now, it is not due again for a day: the next run is the one asked for.
    site.state.head = '<meta name="robots" content="noindex">';
    await win.driver.findElement(runNow).click();
    await until(
      "the red line's alert",
      async () => /red line · noindex — The page is no longer indexable\./.test(await textOf(win, By.css(view))),
      { within: 60000 },
    );
    await settledRuns("the second run in the log", (runs) => runs.length === first.length + 1);
    assert.equal((await runTexts()).length, first.length + 1);

    await win.driver.findElement(button(inView, "Pause")).click();
    await until("the paused monitor", async () => /paused/.test(await textOf(win, row)));
  });

  it("counts the unread alerts on the bell and lowers the count when they are read", async () => {
    const bell = By.css("header button[aria-label^='Alerts']");
    const unread = By.css(`${view} li.alert.unread`);
    const bellLabel = async () => (await win.driver.findElement(bell)).getAttribute("aria-label");
    const raised = (await win.driver.findElements(unread)).length;
    assert.ok(raised >= 1, "the red line's alert is unread");
    await until("the bell's count", async () => (await bellLabel()) === `Alerts, ${raised} unread`);
    await gone(win, By.css(".toast")); // "Project created." would cover the alerts
    for (const theme of ["light", "dark"]) {
      await setTheme(win, theme);
      if (shots) await screenshot(win, path.join(shots, `monitors-alerts-${theme}.png`));
    }

    await win.driver.findElement(button(inView, "Mark all read")).click();
    await until(
      "the alerts read",
      async () => (await bellLabel()) === "Alerts" && (await win.driver.findElements(unread)).length === 0,
    );
    assert.equal((await win.driver.findElements(By.css(`${view} li.alert`))).length, raised);
  });

  it("switches the background runner on in the settings and writes its timer into the home", async () => {
    const panel = By.css(`${view} [data-testid='runner']`);
    await openSettings(win);
    const runner = await win.driver.findElement(
      field("Settings", "Run monitors and scheduled probes in the background"),
    );
    assert.equal(await runner.isSelected(), false);
    await runner.click();
    const toasts = await watchToasts(win);
    await win.driver.findElement(button(inDialog("Settings"), "Save")).click();
    await gone(win, dialog("Settings"));
    await toasts.saw(/^Settings saved\.$/);

    const units = path.join(home.config, "systemd", "user");
    const service = fs.readFileSync(path.join(units, "com.tavro.mox.tick.service"), "utf8");
    assert.match(service, /^ExecStart="[^"]*tavro-mox" "tick"$/m);
    const timer = fs.readFileSync(path.join(units, "com.tavro.mox.tick.timer"), "utf8");
    assert.match(timer, /^OnActiveSec=0$/m);
    assert.match(timer, /^OnUnitActiveSec=900$/m);
    assert.match(timer, /^Unit=com\.tavro\.mox\.tick\.service$/m);
    assert.ok(systemctl().includes("--user enable --now com.tavro.mox.tick.timer"), systemctl().join("; "));

    // The view behind the dialog follows the switch.
    await until("the runner's panel", async () =>
      /^Running in the background every 15 minutes, also while Mox is closed\. Last background run: not yet\./.test(
        await textOf(win, panel),
      ),
    );
    await shown(win, button(inView, "Turn off background runs"));
    await gone(win, By.css(".toast"));
    for (const theme of ["light", "dark"]) {
      await setTheme(win, theme);
      if (shots) await screenshot(win, path.join(shots, `monitors-runner-${theme}.png`));
    }
  });

  it("gives each due run to exactly one of the window's pass and a tick process started with it", async () => {
    const pages = Array.from({ length: 8 }, (_, i) => `${site.base}/race/${i + 1}`);
    for (const url of pages) await command("create_monitor", 0, url, "", "audit", 24);

    const tick = spawn(exe, ["tick"], { env: home.environment(), stdio: ["ignore", "ignore", "pipe"] });
    let said = "";
    tick.stderr.on("data", (chunk) => (said += chunk));
    const tickEnded = new Promise((resolve) => tick.on("exit", resolve));
    const [, status] = await Promise.all([command("tick_monitors"), tickEnded]);
    assert.equal(status, 0, said);

    // Which runner took which run is the machine's schedule; what holds is that every due run
    // went to exactly one of them: one finished run for each page, none twice, none lost.
    const runs = (await command("list_run_log", 0, 40)).filter(
      (r) => r.kind === "monitor" && r.label.includes("/race/"),
    );
    assert.deepEqual(runs.map((r) => r.label).sort(), [...pages].sort(), JSON.stringify(runs));
    assert.ok(runs.every((r) => r.status === "ok"), JSON.stringify(runs));
    assert.ok(runs.every((r) => r.runner === "app" || r.runner === "background"), JSON.stringify(runs));
  });
});
