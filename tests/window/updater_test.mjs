// The update check end to end in the real window: "Check for Updates…" chosen in the application
// menu on the display asks the manifest this suite serves on loopback (its address given to the
// test tree's executable, and only to it, in TAVRO_MOX_TEST_UPDATE_URL), and the update notice
// shows the newer version with its notes. The application grants its page no install: the
// notice's "Install & restart" ends in the framework's refusal, told in the notice, and nothing
// is downloaded. A manifest that names no newer version is told as "up to date", one that cannot
// be read as the failure it is. The notice is left as a screenshot in both themes.

import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { executable, Home, until } from "./harness.mjs";
import { launch, screenshot, setTheme, textOf, typeOnDisplay, watchToasts } from "./page.mjs";
import { serve } from "./sites.mjs";

const exe = executable("updater_test");
const shots = process.env.TAVRO_SCREENSHOT_DIR;

const NOTES = "Faster crawls and a new draft lab.";

// The update server: the manifest names `state.version` (1.0.0 to start) for this machine, or
// answers HTTP 500 when `state.broken`; every request is kept.
function serveUpdates() {
  const seen = [];
  const state = { version: "1.0.0", broken: false };
  return serve((req, res) => {
    seen.push(req.url);
    if (req.url !== "/mox/latest-v2.json") {
      res.writeHead(404).end();
      return;
    }
    if (state.broken) {
      res.writeHead(500, { "content-type": "text/plain" }).end("the manifest is being rebuilt");
      return;
    }
    res.writeHead(200, { "content-type": "application/json" });
    res.end(
      JSON.stringify({
        version: state.version,
        notes: NOTES,
        platforms: {
          "linux-x86_64": {
            url: "http://127.0.0.1:9/mox-1.0.0.zip",
            signature: "c2lnbmF0dXJl",
            sha256: "0".repeat(64),
          },
        },
      }),
    );
  }).then((updates) => ({ ...updates, seen, state }));
}

// "Check for Updates…" from the application submenu: About, Settings…, Check for Updates…, Quit
// (separators are passed over). F10 opens the bar with nothing chosen, the first Down chooses
// About. The keys are sent once, so that a state a loaded machine left unknown cannot land on Quit.
const checkFromMenu = (win) => typeOnDisplay(win, "F10", "Down", "Down", "Down", "Return");

const notice = By.css(".tavro-update[role='status']");

describe("the update check in the window", () => {
  const home = new Home();
  let updates;
  let win;

  before(async () => {
    updates = await serveUpdates();
    process.env.TAVRO_MOX_TEST_UPDATE_URL = `${updates.base}/mox/latest-v2.json`;
    process.env.TAVRO_MOX_TEST_TRUSTED_HOSTS = updates.base;
    win = await launch(exe, home);
  });
  after(async () => {
    await win?.close();
    const reports = win ? win.sanitizerReports() : [];
    updates?.server.close();
    delete process.env.TAVRO_MOX_TEST_UPDATE_URL;
    delete process.env.TAVRO_MOX_TEST_TRUSTED_HOSTS;
    home.remove();
    assert.deepEqual(reports, []);
  });

  it("finds the newer version from the menu and shows the notice", async () => {
    assert.deepEqual(updates.seen, [], "the test tree does not check on start");
    checkFromMenu(win);
    const shown = await until("the update notice", async () => (await win.driver.findElements(notice))[0] ?? null, {
      within: 30000,
    });
    assert.deepEqual(updates.seen, ["/mox/latest-v2.json"]);
    assert.match(await textOf(win, shown), /Update available: 1\.0\.0/);
    await shown.findElement(By.xpath(".//button[normalize-space()=\"What's new\"]")).click();
    await until("the notes", async () => (await textOf(win, await win.driver.findElement(notice))).includes(NOTES));
    if (shots) {
      for (const theme of ["light", "dark"]) {
        await setTheme(win, theme);
        await screenshot(win, path.join(shots, `update-notice-${theme}.png`));
      }
    }
  });

  it("tells that the application grants no install, and downloads nothing", async () => {
    const install = await win.driver.findElement(By.xpath("//div[contains(@class,'tavro-update')]//button[normalize-space()='Install & restart']"));
    await install.click();
    const said = await until("the refusal in the notice", async () => {
      const [n] = await win.driver.findElements(notice);
      const text = n ? await textOf(win, n) : "";
      return text.startsWith("The update failed:") ? text : null;
    });
    assert.match(said, /UpdaterInstall is not granted/);
    assert.deepEqual(updates.seen, ["/mox/latest-v2.json"], "no archive was asked for");
  });

  it("says the application is up to date, or that the check failed and why", async () => {
    const rows = [
      { version: "0.0.1", broken: false, said: /^Tavro Mox is up to date\.$/ },
      { version: "1.0.0", broken: true, said: /^Could not check for updates: .*500/ },
    ];
    for (const row of rows) {
      Object.assign(updates.state, row);
      const asked = updates.seen.length;
      const toasts = await watchToasts(win);
      checkFromMenu(win);
      await toasts.saw(row.said);
      assert.equal(updates.seen.length, asked + 1, "the manifest asked once");
    }
  });
});
