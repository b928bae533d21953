// The monitors view end to end in the real window, against a page served on loopback by this
// suite: a monitor added from the view's form, run at once, its score, run-log row and the alert
// of a red line crossed on its next run; with TAVRO_SCREENSHOT_DIR set, the view is saved there.

import assert from "node:assert/strict";
import http from "node:http";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { executable, Home, until } from "./harness.mjs";
import { button, createProject, launch, screenshot, shown, typeInto } from "./page.mjs";

const exe = executable("monitors_test");
const shots = process.env.TAVRO_SCREENSHOT_DIR;

const words = Array.from({ length: 300 }, (_, i) => `word${i % 37}`).join(" ");
const page = (head) => `<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<title>Watched page of the monitors suite</title>
<meta name="description" content="A page the monitors view watches, long enough to be a proper description.">
${head}
</head><body><main><h1>Watched</h1><p>${words}</p></main></body></html>`;

function serveSite() {
  const state = { head: "" };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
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

const view = "section[aria-labelledby='monitors-heading']";
const inView = "//section[@aria-labelledby='monitors-heading']";
const navButton = (words) =>
  By.xpath(`//nav//button[normalize-space()='${words}' or .//span[normalize-space()='${words}']]`);
const textOf = (win, locator) =>
  win.driver.findElement(locator).then((e) => win.script("return arguments[0].innerText;", e));

describe("the monitors view in the window", () => {
  const home = new Home();
  let site;
  let win;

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

    await win.driver.findElement(button(inView, "Run now")).click();
    await until("the run's score", async () => /^\d+/.test(await textOf(win, row)), { within: 60000 });
    await until("the run in the log", async () => {
      const runs = await win.driver.findElements(By.css(`${view} li.run`));
      return runs.length === 1 && /Monitor[\s\S]*\/watched[\s\S]*app[\s\S]*ok[\s\S]*· score \d+/.test(
        await win.script("return arguments[0].innerText;", runs[0]),
      );
    });

    site.state.head = '<meta name="robots" content="noindex">';
    await win.driver.findElement(button(inView, "Run now")).click();
    await until(
      "the red line's alert",
      async () => /red line · noindex — The page is no longer indexable\./.test(await textOf(win, By.css(view))),
      { within: 60000 },
    );
    assert.equal((await win.driver.findElements(By.css(`${view} li.run`))).length, 2);
    if (shots) await screenshot(win, path.join(shots, "monitors.png"));

    await win.driver.findElement(button(inView, "Pause")).click();
    await until("the paused monitor", async () => /paused/.test(await textOf(win, row)));
  });
});
