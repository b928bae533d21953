// The interface end to end in the real window: the test tree's tavro-mox (TAVRO_MOX_EXE) under
// WebKitGTK's WebDriver, in a private home (harness.mjs), on the display of scripts/with-display
// and with the Secret Service of scripts/with-keyring on the session bus. The page is driven as
// a user drives it: clicks and keys on the controls, found by their roles, labels and ids; the
// application menu's keys are typed on the display with xdotool, since WebDriver's keys reach
// only the page. With TAVRO_SCREENSHOT_DIR set, the main screens are saved there in both themes.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { executable, Home, until } from "./harness.mjs";
import {
  button,
  dialog,
  field,
  gone,
  inDialog,
  launch as launchWindow,
  launcherUrl,
  openSettings,
  runButton,
  screenshot,
  selectedProject,
  setTheme,
  shown,
  typeInto,
  typeOnDisplay,
  watchToasts,
} from "./page.mjs";

const exe = executable("interface_test");
const shots = process.env.TAVRO_SCREENSHOT_DIR;

const PROJECT = { name: "Acme Garden", site: "https://acme-garden.example" };
// A key of the provider's form; it must reach the keychain and nothing else.
const API_KEY = "sk-ant-e2e-4f9c2d7b1a6e8350";
const TIMEOUT = "45";

// The database and the files SQLite keeps beside it, as bytes.
function databaseBytes(home) {
  const folder = path.join(home.data, "Tavro Mox");
  const files = fs.readdirSync(folder).filter((f) => /^tavro-mox\.db(-wal|-journal)?$/.test(f));
  assert.ok(files.includes("tavro-mox.db"), `the database is in ${folder}: ${files}`);
  return Buffer.concat(files.map((f) => fs.readFileSync(path.join(folder, f))));
}

const launch = (home) => launchWindow(exe, home);

describe("the interface in the window", () => {
  const home = new Home();
  const windows = [];
  let win;
  before(async () => {
    win = await launch(home);
    windows.push(win);
  });
  after(async () => {
    for (const w of windows) await w.close();
    const reports = windows.flatMap((w) => w.sanitizerReports());
    home.remove();
    assert.deepEqual(reports, []);
  });

  it("creates a project through the project dialog and selects it", async () => {
    await win.driver.findElement(button("", "New project")).click();
    const name = await shown(win, field("New project", "Name"));
    // The dialog starts at its first field.
    assert.equal(await win.script("return document.activeElement?.placeholder;"), "Client or site name");
    await name.sendKeys(PROJECT.name);
    await typeInto(await win.driver.findElement(field("New project", "Site URL")), PROJECT.site);
    const toasts = await watchToasts(win);
    await win.driver.findElement(button(inDialog("New project"), "Save")).click();
    await gone(win, dialog("New project"));
    await until("the project in the selector", async () => (await selectedProject(win)) === PROJECT.name);
    await toasts.saw(/^Project created\.$/);
  });

  it("opens the report of a page that could not be read and says why", async () => {
    // A closed loopback port: nothing leaves the machine whatever the run does. The audit is
    // stored like any other, and its failure is said once, above the report, in plain words.
    await typeInto(await win.driver.findElement(launcherUrl), "http://127.0.0.1:9/pricing");
    await win.driver.findElement(runButton).click();
    const alert = await shown(win, By.css("#report-error[role='alert']"));
    const text = await alert.getText();
    assert.match(text, /refused/i, `the failure in plain words: ${text}`);
    assert.ok(!text.startsWith("tavro command"), `the report's own error: ${text}`);
    assert.equal((await win.driver.findElements(By.css(".toast[role='alert']"))).length, 0, "said once");
    const header = await shown(win, By.id("report-header"));
    assert.match(await header.getText(), /127\.0\.0\.1:9\/pricing/);
    // The launcher is ready for another run.
    await until("the run to end", async () =>
      (await win.driver.findElement(runButton).isEnabled()),
    );
  });

  it("reads a draft in the draft lab as an answer engine would", async () => {
    await win.driver.findElement(
      By.xpath("//nav//button[normalize-space()='Draft lab' or .//span[normalize-space()='Draft lab']]"),
    ).click();
    const text = await shown(win, By.id("draft-text"));
    await text.sendKeys(
      "# Turning compost\n\nHow often should you turn compost?\n\n## How often should you turn compost?\n\n" +
        "Turn the heap every two weeks in summer and once a month in winter, so that air reaches the middle.",
    );
    const analysis = await shown(win, By.id("draft-analysis"));
    await until("the draft's analysis", async () => /\d+ words/.test(await analysis.getText()));
    assert.match(await analysis.getText(), /Checks/);
    // No TypeSafe key in this home: Jev cannot be asked.
    const judge = await win.driver.findElement(button("", "Judge with Jev"));
    await typeInto(await win.driver.findElement(By.id("draft-question")), "How often should compost be turned?");
    assert.equal(await judge.isEnabled(), false);
    assert.equal(await judge.getAttribute("title"), "Add a TypeSafe key in Settings");
  });

  it("shows the About card from the application menu", async () => {
    // The application's submenu comes first in the menu bar: About is its first item, Quit its
    // last. F10 opens the bar with no item of the submenu chosen and Down chooses the first, so
    // the keys are sent once: a second try from a state a loaded machine left unknown could
    // land on Quit.
    const card = By.css(".tavro-about[role='dialog']");
    typeOnDisplay(win, "F10", "Down", "Return");
    const found = await until("the About card", async () => (await win.driver.findElements(card))[0] ?? null, {
      within: 30000,
    }).catch(() => null);
    assert.ok(found, "the About card did not open");
    assert.equal(await found.findElement(By.css("h2")).getText(), "Tavro Mox");
    assert.match(await found.findElement(By.css(".tavro-about-version")).getText(), /\d+\.\d+/);
    await found.findElement(By.css(".tavro-actions button")).click();
    await gone(win, card);
  });

  it("saves the main screens in both themes", async (t) => {
    if (!shots) return t.skip("TAVRO_SCREENSHOT_DIR is not set");
    const save = (name) => screenshot(win, path.join(shots, `${name}.png`));
    for (const theme of ["light", "dark"]) {
      await setTheme(win, theme);
      const light = await win.script("return document.documentElement.dataset.theme === 'light';");
      assert.equal(light, theme === "light");
      await save(`launcher-${theme}`);

      await win.driver.findElement(button("", "New project")).click();
      await shown(win, field("New project", "Name"));
      await save(`project-dialog-${theme}`);
      await win.driver.findElement(button(inDialog("New project"), "Cancel")).click();
      await gone(win, dialog("New project"));

      await openSettings(win);
      await save(`settings-dialog-${theme}`);
      await win.driver.findElement(button(inDialog("Settings"), "Cancel")).click();
      await gone(win, dialog("Settings"));
    }
  });

  it("saves the settings, keeps the key out of the database and quits", async () => {
    const provider = await openSettings(win);
    await provider.findElement(By.css("option[value='anthropic']")).click();
    await typeInto(await win.driver.findElement(By.id("ai-key")), API_KEY);
    await typeInto(await win.driver.findElement(field("Settings", "Request timeout")), TIMEOUT);
    const toasts = await watchToasts(win);
    await win.driver.findElement(button(inDialog("Settings"), "Save")).click();
    await gone(win, dialog("Settings"));
    await toasts.saw(/^Settings saved\.$/);

    typeOnDisplay(win, "ctrl+q");
    assert.deepEqual(await win.exitStatus(), { code: 0 }, win.output());
    // The saved record is in the database (so the search below reads the right file), the key
    // is not, in any form SQLite may hold it.
    const bytes = databaseBytes(home);
    assert.ok(bytes.includes("anthropic"), "the settings are in the database");
    assert.ok(!bytes.includes(API_KEY), "the API key is in the database file");
    assert.ok(!bytes.includes(API_KEY.slice(8)), "part of the API key is in the database file");
  });

  it("keeps the project and the settings at the next launch", async () => {
    win = await launch(home);
    windows.push(win);
    await until("the project in the selector", async () =>
      (await win.script(
        "return [...document.getElementById('project-select').options].map((o) => o.text);",
      )).includes(PROJECT.name),
    );
    const provider = await openSettings(win);
    assert.equal(await provider.getAttribute("value"), "anthropic");
    assert.equal(await win.driver.findElement(By.id("ai-key")).getAttribute("value"), API_KEY);
    assert.equal(
      await win.driver.findElement(field("Settings", "Request timeout")).getAttribute("value"),
      TIMEOUT,
    );
  });

  it("asks before a close drops edits, and says what the save made of a timeout it could not keep", async () => {
    // The dialog is open from the case before.
    const timeoutField = () => win.driver.findElement(field("Settings", "Request timeout"));
    const confirmation = By.css(".tavro-confirm");
    await typeInto(await timeoutField(), "0");
    await (await timeoutField()).sendKeys(Key.ESCAPE);
    const question = await shown(win, confirmation);
    assert.match(await question.getText(), /Discard your changes\?/);
    await question.findElement(By.xpath(".//button[normalize-space()='Keep editing']")).click();
    await gone(win, confirmation);
    assert.equal(await (await timeoutField()).getAttribute("value"), "0", "the edit is kept");

    const toasts = await watchToasts(win);
    await win.driver.findElement(button(inDialog("Settings"), "Save")).click();
    await gone(win, dialog("Settings"));
    await toasts.saw(/^Settings saved\. A request timeout of 0 seconds is not allowed; it is set to 20\.$/);

    // An edit dropped on purpose: the value read stays.
    await openSettings(win);
    assert.equal(await (await timeoutField()).getAttribute("value"), "20");
    await typeInto(await timeoutField(), "90");
    await (await timeoutField()).sendKeys(Key.ESCAPE);
    await (await shown(win, confirmation)).findElement(By.xpath(".//button[normalize-space()='Discard']")).click();
    await gone(win, dialog("Settings"));
    await openSettings(win);
    assert.equal(await (await timeoutField()).getAttribute("value"), "20");
    // Nothing changed: Escape closes without a question.
    await (await timeoutField()).sendKeys(Key.ESCAPE);
    await gone(win, dialog("Settings"));
    assert.equal((await win.driver.findElements(confirmation)).length, 0);
  });
});
