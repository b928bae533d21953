// What the interface suites share to drive the page as a user does: controls found by their
// roles, labels and words, waits for them to show or go, and keys typed on the display.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import { setTimeout as sleep } from "node:timers/promises";
import { decode, encode } from "@msgpack/msgpack";
import { By, Key } from "selenium-webdriver";
import { Window, until } from "./harness.mjs";

export const dialog = (title) =>
  By.xpath(`//div[@role='dialog'][.//h2[normalize-space()='${title}']]`);
export const inDialog = (title) => `//div[@role='dialog'][.//h2[normalize-space()='${title}']]`;
// A text field or select of a dialog, by the words of its label.
export const field = (title, label) =>
  By.xpath(
    `${inDialog(title)}//label[.//span[starts-with(normalize-space(), '${label}')]]` +
      "//*[self::input or self::select]",
  );
export const button = (scope, text) => By.xpath(`${scope}//button[normalize-space()='${text}']`);

export const launcherUrl = By.css("section[aria-label='Launcher'] input[type='url']");
export const runButton = By.css("section[aria-label='Launcher'] button.run");

const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();

// Types `keys` (xdotool's names) into the window on the display, as a user at the keyboard:
// WebDriver's keys reach only the page, not the application menu.
export function typeOnDisplay(win, ...keys) {
  const [windowId] = xdotool("search", "--onlyvisible", "--pid", String(win.pid), "").split("\n");
  assert.ok(windowId, "the window is on the display");
  xdotool("windowfocus", "--sync", windowId);
  for (const key of keys) xdotool("key", "--clearmodifiers", key);
}

// Answers the native save dialog titled `title` as a user at the keyboard: the whole name field
// replaced by `file` (an absolute path, which the dialog takes as folder and name), then Return.
export function answerSaveDialog(title, file) {
  const [dialogId] = xdotool("search", "--sync", "--onlyvisible", "--name", title).split("\n");
  assert.ok(dialogId, `the dialog "${title}" is on the display`);
  xdotool("windowfocus", "--sync", dialogId);
  xdotool("key", "--clearmodifiers", "ctrl+a");
  xdotool("type", "--delay", "5", file);
  xdotool("key", "--clearmodifiers", "Return");
}

// Whether a window titled `title` is on the display now.
function onDisplay(title) {
  try {
    return xdotool("search", "--onlyvisible", "--name", title) !== "";
  } catch {
    return false; // xdotool ends unsuccessfully when it finds none
  }
}

// Answers the native folder dialog titled `title` as a user at the keyboard: the location field
// (Ctrl+L opens it) given `folder` with a closing slash, pasted from the clipboard in one piece
// (typed key by key, the field's completion pop-up takes keys away from it), and Return opens
// that folder; then the accept button's key (Alt+O of "Open", or Alt+S of "Select") picks the
// folder shown. `open()` opens the dialog, once the clipboard holds the folder.
export async function answerFolderDialog(win, title, folder, open) {
  const put = await pageOperation(win, "/__sys/clipboard.write", folder.endsWith("/") ? folder : `${folder}/`);
  assert.equal(put.status, 200);
  await open();
  const [dialogId] = xdotool("search", "--sync", "--onlyvisible", "--name", title).split("\n");
  assert.ok(dialogId, `the dialog "${title}" is on the display`);
  xdotool("windowfocus", "--sync", dialogId);
  // Out of "Recent", where nothing can be picked before a row is chosen, into the home folder.
  xdotool("key", "--clearmodifiers", "alt+Home");
  await sleep(300);
  xdotool("key", "--clearmodifiers", "ctrl+l");
  xdotool("key", "--clearmodifiers", "ctrl+a");
  xdotool("key", "--clearmodifiers", "ctrl+v");
  await sleep(300);
  xdotool("key", "--clearmodifiers", "Return");
  for (const accept of ["alt+o", "alt+s"]) {
    await sleep(1000);
    if (!onDisplay(title)) return;
    xdotool("windowfocus", "--sync", dialogId);
    xdotool("key", "--clearmodifiers", accept);
  }
}

// Launches the window and waits for the interface to start.
export async function launch(exe, home) {
  const win = await Window.launch(exe, home);
  await until("the interface to start", () =>
    win.script("return !!globalThis.__TAVRO__ && !!document.getElementById('project-select');"),
  );
  return win;
}

// Quits the window as a user does (Ctrl+Q), checks that it ended cleanly with no sanitizer
// report, and launches it again on the same home.
export async function relaunch(win, exe, home) {
  typeOnDisplay(win, "ctrl+q");
  assert.deepEqual(await win.exitStatus(), { code: 0 }, win.output());
  const reports = win.sanitizerReports();
  await win.close(); // its driver too
  assert.deepEqual(reports, []);
  return launch(exe, home);
}

// Opens the newest stored report from the history view.
export async function openNewestReport(win) {
  await win.driver.findElement(navButton("History")).click();
  const row = await until("the stored report", async () => {
    const rows = await win.driver.findElements(By.css("section[aria-labelledby='history-heading'] li button.main"));
    return rows[0] ?? null;
  });
  await row.click();
}

// Opens the settings with their shortcut and waits for the record to be read: the first field.
export async function openSettings(win) {
  await win.driver.actions().keyDown(Key.CONTROL).sendKeys(",").keyUp(Key.CONTROL).perform();
  await shown(win, dialog("Settings"));
  return shown(win, field("Settings", "Provider"));
}

export const shown = (win, locator, options) =>
  withEvidence(win, `${locator} to show`, () =>
    until(
      `${locator} to show`,
      async () => {
        const [found] = await win.driver.findElements(locator);
        return found && (await found.isDisplayed()) ? found : null;
      },
      options,
    ),
  );

export const gone = (win, locator) =>
  withEvidence(win, `${locator} to close`, () =>
    until(`${locator} to close`, async () => (await win.driver.findElements(locator)).length === 0),
  );

// Runs `wait`; when it times out, the window as it was then is kept beside the screenshots
// (failures/<time>.png, and the page's text in .txt), and the error names the files: what a
// failed run on another machine showed is then there to read.
async function withEvidence(win, what, wait) {
  try {
    return await wait();
  } catch (err) {
    const dir = process.env.TAVRO_SCREENSHOT_DIR;
    if (!dir || !/^timed out/.test(err.message)) throw err;
    const { join } = await import("node:path");
    const { writeFileSync } = await import("node:fs");
    const stem = join(dir, "failures", `${Date.now()}-${process.pid}`);
    try {
      await screenshot(win, `${stem}.png`);
      writeFileSync(`${stem}.txt`, `${what}\n\n${await win.script("return document.body.innerText;")}`);
      err.message += ` (the window then: ${stem}.png, .txt)`;
    } catch {
      // the window is gone: nothing to keep
    }
    throw err;
  }
}

export async function typeInto(element, text) {
  await element.clear();
  await element.sendKeys(text);
}

// What the page says for a moment only: a toast stands for under three seconds, a button says
// "Copied" for one and a half, and a loaded machine may look only once it has gone. A watch set
// up before the action keeps every text that the elements matching `target` (a CSS selector, or
// one element) take on from then on, noted by an observer of the page's document as the page
// changes it: an element already there keeps its present text out of the record until it
// changes. `saw(pattern)` waits for a kept text that matches and gives it.
export async function watchTexts(win, target) {
  const selector = typeof target === "string" ? target : null;
  const id = await win.script(
    `const w = (globalThis.__e2eWatch ??= (() => {
       const watches = [];
       const look = () => {
         for (const watch of watches) {
           const found = watch.selector ? document.querySelectorAll(watch.selector) : [watch.element];
           for (const el of found) {
             if (!el.isConnected) continue;
             const text = el.textContent.replace(/\\s+/g, " ").trim();
             if (watch.last.get(el) === text) continue;
             if (watch.last.has(el) || !watch.baseline) watch.texts.push(text);
             watch.last.set(el, text);
           }
         }
       };
       new MutationObserver(look).observe(document.documentElement,
         { subtree: true, childList: true, characterData: true, attributes: true });
       return { watches, look };
     })());
     const watch = { selector: arguments[0], element: arguments[1], texts: [], last: new WeakMap(), baseline: true };
     w.watches.push(watch);
     w.look();
     watch.baseline = false;
     return w.watches.length - 1;`,
    selector,
    selector ? null : target,
  );
  return {
    saw: (pattern, options) =>
      until(
        `a text matching ${pattern}`,
        async () => {
          const texts = await win.script("return globalThis.__e2eWatch.watches[arguments[0]].texts;", id);
          return texts.find((text) => pattern.test(text)) ?? null;
        },
        options,
      ),
  };
}

// The toasts shown from now on (see `watchTexts`).
export const watchToasts = (win) => watchTexts(win, ".toast");

// The text of the project selector's chosen option.
export function selectedProject(win) {
  return win.script(
    "const s = document.getElementById('project-select'); return s.selectedOptions[0]?.text ?? '';",
  );
}

// Creates a project through the project dialog (with its local code folder when `localPath` is
// given) and waits for the selector to show it.
export async function createProject(win, { name, site, localPath }) {
  await win.driver.findElement(button("", "New project")).click();
  const nameField = await shown(win, field("New project", "Name"));
  await nameField.sendKeys(name);
  await typeInto(await win.driver.findElement(field("New project", "Site URL")), site);
  if (localPath) await typeInto(await win.driver.findElement(By.id("project-path")), localPath);
  await win.driver.findElement(button(inDialog("New project"), "Save")).click();
  await gone(win, dialog("New project"));
  await until("the project in the selector", async () => (await selectedProject(win)) === name);
}

// Saves a screenshot once the transitions have ended and the last change is painted (a spinner's
// endless animation never ends, so it is not waited for), making its folder when it is missing.
export async function screenshot(win, file) {
  await win.run(
    `const ending = document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity);
     await Promise.all(ending.map((a) => a.finished.catch(() => {})));
     await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`,
  );
  const { mkdirSync, writeFileSync } = await import("node:fs");
  const { dirname } = await import("node:path");
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, await win.driver.takeScreenshot(), "base64");
}

const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// The serious and critical axe-core violations of the page as it is drawn now.
export async function axeViolations(win) {
  await win.script(axeSource);
  return win.run(
    `const result = await axe.run(document, { resultTypes: ["violations"] });
     return result.violations
       .filter((v) => v.impact === "serious" || v.impact === "critical")
       .map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.slice(0, 5).map((n) => n.target.join(" ")) }));`,
  );
}

// Gives the window the size a user would drag it to and waits until the page has taken it; answers
// the size it had, to give it back after.
export async function windowSize(win, width, height) {
  const before = await win.driver.manage().window().getRect();
  await win.driver.manage().window().setRect({ width, height });
  await until(`a window ${width} wide`, async () => {
    const inner = await win.script("return window.innerWidth;");
    return inner <= width && inner > width - 40;
  });
  return { width: before.width, height: before.height };
}

// The window sizes a screen is looked at in: a large desktop's and a small laptop's.
export const SHOT_SIZES = [
  [1600, 1000],
  [1024, 700],
];

// Saves the window at each of SHOT_SIZES in both themes, as "{base}-{width}-{theme}.png", and
// gives the window its size back. `frame()` brings the part to look at into view at each size
// and theme (a resized window lays the screen out anew); `theme` switches the theme (the top
// bar's button by default; behind a modal dialog, setThemeBehindDialog).
export async function screenshots(win, base, { frame = async () => {}, theme = setTheme } = {}) {
  for (const [width, height] of SHOT_SIZES) {
    const size = await windowSize(win, width, height);
    for (const name of ["light", "dark"]) {
      await theme(win, name);
      await frame();
      await screenshot(win, `${base}-${width}-${name}.png`);
    }
    await windowSize(win, size.width, size.height);
  }
}

// Calls one of the runtime's operations (say "/__window/pdf" or "/__sys/clipboard.read") from the
// page with its argument (none by default), as the page's own runtime does: its status and the
// bytes of its reply.
export async function pageOperation(win, route, argument = null) {
  const { status, base64 } = await win.run(
    `const body = Uint8Array.from(atob(args[1]), (c) => c.charCodeAt(0));
     const res = await fetch(args[0], {
       method: "POST",
       headers: { "content-type": "application/msgpack", "x-tavro-client-id": "e2e-page",
                  "x-tavro-token": globalThis.__TAVRO__.token },
       body,
     });
     let text = "";
     for (const b of new Uint8Array(await res.arrayBuffer())) text += String.fromCharCode(b);
     return { status: res.status, base64: btoa(text) };`,
    route,
    Buffer.from(encode(argument)).toString("base64"),
  );
  return { status, bytes: Buffer.from(base64, "base64") };
}

// What the clipboard holds, read through the page's own runtime.
export async function clipboardText(win) {
  const read = await pageOperation(win, "/__sys/clipboard.read");
  assert.equal(read.status, 200);
  return decode(read.bytes);
}

// The text an element shows, as the page lays it out (WebDriver's own text leaves out what an
// ellipsis cuts, which the report's rows do on purpose).
export const textOf = (win, element) => win.script("return arguments[0].innerText;", element);

// A button of the navigation rail, by its words.
export const navButton = (words) =>
  By.xpath(`//nav//button[normalize-space()='${words}' or .//span[normalize-space()='${words}']]`);

// A section of the report screen, by its id.
export const reportSection = (id) => By.css(`section#${id}`);

// Types an address into the launcher, runs it and waits for its report.
export async function audit(win, url) {
  await typeInto(await win.driver.findElement(launcherUrl), url);
  await win.driver.findElement(runButton).click();
  await until(
    "the report of the run",
    async () => {
      const [header] = await win.driver.findElements(reportSection("report-header"));
      return header && (await textOf(win, header)).includes(url);
    },
    { within: 60000 },
  );
  await until("the run to end", async () => (await win.driver.findElement(runButton)).isEnabled());
}

// The same while a modal dialog covers the top bar: the button is pressed from the page, as a
// keyboard shortcut of the theme would press it, since a pointer cannot reach it.
export async function setThemeBehindDialog(win, theme) {
  await until(`the ${theme} theme`, () =>
    win.script(
      `const b = document.querySelector("button[aria-label^='Theme:']");
       if (b.getAttribute("aria-label").startsWith("Theme: " + arguments[0] + " ")) return true;
       b.click();
       return false;`,
      theme,
    ),
  );
}

// Switches the theme with the top bar's button until it is the one asked for ("light" or "dark"),
// and takes the focus off the buttons so that no hover or focus ring is in a picture taken next.
export async function setTheme(win, theme) {
  const themeButton = By.css("button[aria-label^='Theme:']");
  await until(`the ${theme} theme`, async () => {
    const b = await win.driver.findElement(themeButton);
    if ((await b.getAttribute("aria-label")).startsWith(`Theme: ${theme} `)) return true;
    await b.click();
    return false;
  });
  await win.script("document.activeElement?.blur();");
}
