// The interface as a crawler's user meets it, in the real window against loopback sites: a page
// that cannot be fetched is a failure in plain words, an error page says so at its top, the
// report's checks lead with what to fix and the queued count covers none of them, the crawl's
// pages are a grid that sorts, filters and exports (its address column kept in view at 1024), the
// project's site address is checked where it is typed, and every main screen passes axe-core
// without a serious or critical violation in both themes, with the states the screens reach past
// their first view: a generated llms.txt, the grid and the AI crawlers' table at 1024 (the probe's
// wordings panel, which needs an engine's key, is read in the visibility suite).

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { executable, Home, until } from "./harness.mjs";
import { accessLog, serve } from "./sites.mjs";
import {
  answerSaveDialog,
  audit,
  axeViolations,
  button,
  createProject,
  dialog,
  field,
  gone,
  inDialog,
  launch,
  navButton,
  reportSection,
  screenshot,
  screenshots,
  setTheme,
  shown,
  textOf,
  typeInto,
  windowSize,
} from "./page.mjs";

const exe = executable("ux_test");
const shots = process.env.TAVRO_SCREENSHOT_DIR;

const page = (title, links, extra = "") => `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>${title}</title>
<meta name="description" content="${title}: notes on growing vegetables in a small garden.">
</head><body><main><h1>${title}</h1>
<p>Small beds repay a little care each week: water deeply, mulch the soil and keep notes.</p>
${extra}
${links.map((href) => `<a href="${href}">${href}</a>`).join(" ")}
</main></body></html>`;

const SITE = {
  "/": page("Small garden notes", ["/beds", "/seeds", "/missing"]),
  "/beds": page("Raised beds", ["/"], '<img src="/bed.png"><img src="/soil.png">'),
  "/seeds": page("Saving seeds", ["/"]),
};

const serveSite = () =>
  serve((req, res) => {
    const body = SITE[new URL(req.url, "http://x").pathname];
    if (body) {
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      res.end(body);
    } else {
      res.writeHead(404, { "content-type": "text/html; charset=utf-8" });
      res.end(page("Not found", ["/"]));
    }
  });

/** A loopback port nothing listens on. */
async function closedPort() {
  const { server, base } = await serve(() => {});
  await new Promise((r) => server.close(r));
  return base;
}

/** Chooses an option of a select by its words, as a pick from the list does. */
const choose = (win, select, words) =>
  win.script(
    `const s = arguments[0];
     s.value = [...s.options].find((o) => o.text === arguments[1]).value;
     s.dispatchEvent(new Event("change", { bubbles: true }));`,
    select,
    words,
  );

const crawlView = "//section[@aria-labelledby='crawl-heading']";
const seedField = By.xpath(`${crawlView}//label[.//span[normalize-space()='Site URL']]//input`);
const pagesField = By.xpath(`${crawlView}//label[.//span[normalize-space()='Max pages']]//input`);

/**
 * Runs axe on the screen in both themes and, when asked for, saves it at both sizes in both
 * themes, `frame()` bringing its part into view at each.
 */
async function checkScreen(win, name, frame) {
  // The document is the window: only the views scroll, so a scroll into view never moves the top
  // bar out of sight.
  const [tall, high] = await win.script("return [document.documentElement.scrollHeight, window.innerHeight];");
  assert.ok(tall <= high, `${name}: the document is ${tall} px tall in a window of ${high}`);
  for (const theme of ["light", "dark"]) {
    await setTheme(win, theme);
    assert.deepEqual(await axeViolations(win), [], `${name} in the ${theme} theme`);
  }
  if (shots) await screenshots(win, path.join(shots, `ux-${name}`), { frame });
}

describe("the interface a crawler's user expects", () => {
  const home = new Home();
  let site;
  let closed;
  let win;

  before(async () => {
    site = await serveSite();
    closed = await closedPort();
    process.env.TAVRO_MOX_TEST_TRUSTED_HOSTS = `${site.base},${closed}`;
    win = await launch(exe, home);
    await createProject(win, { name: "Small Garden", site: site.base });
  });
  after(async () => {
    await win?.close();
    const reports = win ? win.sanitizerReports() : [];
    site?.server.close();
    home.remove();
    assert.deepEqual(reports, []);
  });

  it("shows a page that cannot be fetched as a failure in plain words, once", async () => {
    const url = `${closed}/nothing`;
    await audit(win, url);
    const header = await shown(win, reportSection("report-header"));
    const head = await textOf(win, header);
    assert.match(head, /Failed/);
    assert.doesNotMatch(head, /Grade F/);
    const banner = await shown(win, By.id("report-error"));
    const said = await textOf(win, banner);
    assert.match(said, /refused the connection/);
    assert.doesNotMatch(said, /error sending request/, "the client's own text stays folded away");
    // No toast repeats it beside the banner.
    for (const t of await win.driver.findElements(By.css(".toast"))) {
      assert.doesNotMatch(await t.getText(), /refused|Request failed/, "no toast repeats the failure");
    }

    // There is no page: nothing to export, count, probe, generate, schedule or fix.
    for (const css of ["#report-probe", "#report-fix", "#report-counters", "[data-panel='schedule']", "#faq-schema", "#article-schema"]) {
      assert.equal((await win.driver.findElements(By.css(css))).length, 0, `${css} on a report of no page`);
    }
    for (const words of ["PDF", "JSON"]) {
      assert.equal((await header.findElements(By.xpath(`.//button[normalize-space()='${words}']`))).length, 0, words);
    }
    await checkScreen(win, "failed-report");

    await win.driver.findElement(navButton("History")).click();
    const row = await shown(win, By.xpath(`//li[contains(@class,'row')][.//span[normalize-space()='${url}']]`));
    assert.match(await textOf(win, row), /^Failed/);
  });

  it("says at the top of a report that the page answered with an error status", async () => {
    await win.driver.findElement(navButton("Launcher")).click();
    await audit(win, `${site.base}/missing`);
    const line = await shown(win, By.id("report-http"));
    assert.match(await textOf(win, line), /HTTP 404 \(Not Found\)/);
  });

  it("leads the checks with what to fix and keeps the queued count in sight", async () => {
    await win.driver.findElement(navButton("Launcher")).click();
    await audit(win, `${site.base}/beds`);
    const checks = await shown(win, reportSection("report-checks"));
    const statuses = () =>
      win.script(
        "return [...arguments[0].querySelectorAll('.check')].map((c) => [...c.classList].find((k) => ['pass','warn','fail','info'].includes(k)));",
        checks,
      );
    // The screen draws the checks a batch per task and the fix panel after the last batch: once
    // the panel is there, every check is drawn.
    await shown(win, reportSection("report-fix"));
    const all = await statuses();
    assert.ok(all.length > 10, all.join());
    assert.ok(all.includes("pass"));
    await checks.findElement(By.xpath(".//label[normalize-space()='Issues only']/input")).click();
    const issues = await until("only issues", async () => {
      const s = await statuses();
      return s.length < all.length ? s : null;
    });
    assert.ok(issues.length > 0 && issues.every((s) => s === "warn" || s === "fail"), issues.join());
    // The image check names what is behind it.
    assert.match(await textOf(win, checks), /2 of 2 images have no alt text/);

    // The queued count says nothing while nothing is queued; once something is, it stands below
    // the scrolling area, over no check and no counter, until the fix prompt comes into sight.
    const count = await win.driver.findElement(By.css("#content-foot .queued"));
    assert.equal(await count.isDisplayed(), false, "a count of nothing queued");
    await checks.findElement(By.css("button.check")).click();
    await until("the count to follow", async () => (await count.isDisplayed()) && /1 fix queued/.test(await textOf(win, count)));
    const below = await win.script(
      "return arguments[0].getBoundingClientRect().top >= document.getElementById('content-scroller').getBoundingClientRect().bottom - 0.5;",
      count,
    );
    assert.equal(below, true, "the count lies below the scrolling area");
    await checkScreen(win, "report");
    await count.findElement(By.xpath(".//button[normalize-space()='Go to the fix prompt']")).click();
    await until("the count gone with the fix prompt in sight", async () => !(await count.isDisplayed()));
  });

  it("shows the crawl's pages as a grid that sorts, filters and exports", async () => {
    await win.driver.findElement(navButton("Site crawl")).click();
    await typeInto(await shown(win, seedField), `${site.base}/`);
    const pages = await win.driver.findElement(pagesField);
    await typeInto(pages, "10");
    await pages.sendKeys(Key.TAB);
    await win.driver.findElement(button(crawlView, "Crawl")).click();
    const grid = await shown(win, By.css("section#crawl-pages"), { within: 60000 });
    const paths = () =>
      win.script("return [...arguments[0].querySelectorAll('tbody td.path button')].map((b) => b.textContent.trim());", grid);
    await until("four pages", async () => (await paths()).length === 4);

    const scoreHead = await grid.findElement(By.xpath(".//th[.//button[starts-with(normalize-space(), 'Score')]]"));
    await scoreHead.findElement(By.css("button")).click();
    assert.equal(await scoreHead.getAttribute("aria-sort"), "ascending");
    const scores = await win.script(
      "return [...arguments[0].querySelectorAll('tbody tr:not(.spacer) td:nth-child(3)')].map((c) => Number(c.textContent));",
      grid,
    );
    assert.deepEqual(scores, [...scores].sort((a, b) => a - b));

    // Depth: the start page is 0 and the pages it links to are 1; sorting by it puts the start
    // first, and the depth filter keeps the pages one link away.
    const depthHead = await grid.findElement(By.xpath(".//th[.//button[starts-with(normalize-space(), 'Depth')]]"));
    await depthHead.findElement(By.css("button")).click();
    assert.equal(await depthHead.getAttribute("aria-sort"), "ascending");
    const depths = await win.script(
      "return [...arguments[0].querySelectorAll('tbody tr:not(.spacer) td:nth-child(12)')].map((c) => c.textContent.trim());",
      grid,
    );
    assert.deepEqual(depths, ["0", "1", "1", "1"]);
    assert.equal((await paths())[0], "/");
    await choose(win, await grid.findElement(By.css("select[aria-label='Link depth']")), "Depth 1");
    await until("the pages one link deep", async () => JSON.stringify([...(await paths())].sort()) === '["/beds","/missing","/seeds"]');
    await choose(win, await grid.findElement(By.css("select[aria-label='Link depth']")), "Any depth");

    // The charts: three scored pages over the score bands, and every status the crawl met.
    const charts = await shown(win, By.css("#crawl-charts"));
    const [scoreChart, statusChart] = await win.script(
      "return [...arguments[0].querySelectorAll('svg[role=img]')].map((s) => s.getAttribute('aria-label'));",
      charts,
    );
    assert.match(scoreChart, /^Scored pages per score band: 0–9: \d+;/);
    const banded = [...scoreChart.matchAll(/: (\d+)(?=;|$)/g)].map((m) => Number(m[1]));
    assert.equal(banded.length, 10);
    assert.equal(banded.reduce((a, b) => a + b, 0), 3, scoreChart);
    assert.equal(statusChart, "Pages per HTTP status: 200: 3; 404: 1");

    await choose(win, await grid.findElement(By.css("select[aria-label='Show']")), "4xx");
    await until("the error page alone", async () => JSON.stringify(await paths()) === '["/missing"]');
    await choose(win, await grid.findElement(By.css("select[aria-label='Show']")), "All pages");
    await typeInto(await grid.findElement(By.css("input[type='search']")), "seeds");
    await until("the search", async () => JSON.stringify(await paths()) === '["/seeds"]');
    await win.script(
      "arguments[0].value = ''; arguments[0].dispatchEvent(new Event('input', { bubbles: true }));",
      await grid.findElement(By.css("input[type='search']")),
    );

    // An issue of the inventory picks its pages.
    const inventory = await win.driver.findElement(By.css("section[aria-labelledby='crawl-issues-heading']"));
    const altIssue = await inventory.findElement(By.xpath(".//button[.//span[normalize-space()='Image alt text']]"));
    await altIssue.click();
    await until("the pages with images without alt", async () => JSON.stringify(await paths()) === '["/beds"]');
    assert.equal(await altIssue.getAttribute("aria-pressed"), "true");

    const file = path.join(home.root, "pages.csv");
    await grid.findElement(By.xpath(".//button[normalize-space()='Export pages CSV']")).click();
    answerSaveDialog("Export the pages as CSV", file);
    await until("the CSV written", () => fs.existsSync(file) && fs.statSync(file).size > 0);
    // UTF-8 with a byte order mark, for the spreadsheet programs; one value a cell.
    const written = fs.readFileSync(file, "utf8");
    assert.ok(written.startsWith("\uFEFF"), "a byte order mark");
    const lines = written.slice(1).trim().split("\r\n");
    assert.equal(lines[0], "URL,HTTP,Score,Pass,Warn,Fail,Title,Description,H1,Words,Indexable,Canonical,Time (ms),Depth,Redirects to");
    assert.equal(lines.length, 2, "the filtered rows");
    assert.match(lines[1], new RegExp(`^${site.base}/beds,200,\\d+,\\d+,\\d+,\\d+,Raised beds,`));
    assert.ok(lines[1].endsWith(",1,"), lines[1]);

    // The issues, one row for each page that has one.
    const issuesFile = path.join(home.root, "issues.csv");
    await grid.findElement(By.xpath(".//button[normalize-space()='Export issues CSV']")).click();
    answerSaveDialog("Export the issues as CSV", issuesFile);
    await until("the issues CSV written", () => fs.existsSync(issuesFile) && fs.statSync(issuesFile).size > 0);
    const issueLines = fs.readFileSync(issuesFile, "utf8").slice(1).trim().split("\r\n");
    assert.equal(issueLines[0], "Issue,Status,Category,Pages,URL");
    const altRows = issueLines.filter((l) => l.startsWith("Image alt text,"));
    assert.deepEqual(altRows.map((l) => l.split(",").at(-1)), [`${site.base}/beds`]);
    for (const line of issueLines.slice(1)) assert.doesNotMatch(line.split(",").at(-1), / /, line);
    await checkScreen(win, "crawl");

    // A generated llms.txt: its scrolling block is reached by the keyboard.
    const llms = await win.driver.findElement(By.css("#llms-txt"));
    const generate = await llms.findElement(By.xpath(".//button[normalize-space()='Generate llms.txt']"));
    await win.script("arguments[0].scrollIntoView({ block: 'center' });", generate);
    await generate.click();
    const block = await shown(win, By.css("#llms-txt pre"), { within: 30000 });
    assert.equal(await block.getAttribute("tabindex"), "0");
    await checkScreen(win, "crawl-llms-txt");

    // At 1024 the grid shows a few columns at a time; scrolled to its last, the address column
    // stays at its left edge.
    const size = await windowSize(win, 1024, 700);
    const scroller = await grid.findElement(By.css(".scroller"));
    await win.script("arguments[0].scrollIntoView({ block: 'start' }); arguments[0].scrollLeft = arguments[0].scrollWidth;", scroller);
    const [cell, box, scrolled] = await win.script(
      `const s = arguments[0];
       return [s.querySelector("tbody td.path").getBoundingClientRect().left, s.getBoundingClientRect().left, s.scrollLeft];`,
      scroller,
    );
    assert.ok(scrolled > 0, "the grid scrolls sideways at 1024");
    assert.ok(Math.abs(cell - box) <= 2, `the address column at the grid's edge (${cell} against ${box})`);
    await windowSize(win, size.width, size.height);
    await checkScreen(win, "crawl-grid-scrolled", () =>
      win.script("arguments[0].scrollIntoView({ block: 'start' }); arguments[0].scrollLeft = arguments[0].scrollWidth;", scroller),
    );
    await win.script("arguments[0].scrollLeft = 0;", scroller);

    // The overview's charts and the grid (every page again), each brought into view, in both
    // themes.
    if (shots) {
      await grid.findElement(By.css("button[aria-label='Show pages with any issue']")).click();
      await until("every page again", async () => (await paths()).length === 4);
      await win.script("arguments[0].querySelector('.scroller').scrollLeft = 0;", grid);
      for (const [part, css] of [
        ["crawl-overview", "#crawl-overview"],
        ["crawl-charts", "#crawl-charts"],
        ["crawl-grid", "#crawl-pages"],
      ]) {
        const element = await win.driver.findElement(By.css(css));
        await screenshots(win, path.join(shots, `ux-${part}`), {
          frame: () => win.script("arguments[0].scrollIntoView({ block: 'start' });", element),
        });
      }
    }
  });

  it("checks the project's site address where it is typed and focuses it on save", async () => {
    await win.driver.findElement(button("", "New project")).click();
    await shown(win, dialog("New project"));
    await typeInto(await win.driver.findElement(field("New project", "Name")), "Other");
    const siteInput = await win.driver.findElement(field("New project", "Site URL"));
    await typeInto(siteInput, "ftp://files.test/");
    await siteInput.sendKeys(Key.TAB);
    const problem = await shown(win, By.id("project-site-error"));
    assert.equal(await problem.getText(), "The site's address must start with http:// or https://.");
    await win.driver.findElement(button(inDialog("New project"), "Save")).click();
    await until("the site's field to take the focus", () =>
      win.script("return document.activeElement === arguments[0];", siteInput),
    );
    // The dialog covers the theme button: checked in the theme the screen before it left.
    if (shots) await screenshot(win, path.join(shots, "ux-project-dialog.png"));
    assert.deepEqual(await axeViolations(win), [], "the project dialog");
    await siteInput.sendKeys(Key.ESCAPE);
    await gone(win, dialog("New project"));
  });

  it("passes axe-core on every other main screen in both themes", async () => {
    for (const [nav, name] of [
      ["Launcher", "launcher"],
      ["History", "history"],
      ["Draft lab", "draft"],
      ["AI crawlers", "ai-crawlers"],
      ["Trends", "trends"],
      ["Monitors", "monitors"],
    ]) {
      await win.driver.findElement(navButton(nav)).click();
      await win.script("return new Promise((r) => setTimeout(r, 0));");
      await checkScreen(win, name);
    }
  });

  it("passes axe-core on the AI crawlers' table at 1024 pixels in both themes", async () => {
    const logFile = path.join(home.root, "access.log");
    fs.writeFileSync(logFile, accessLog());
    await win.driver.findElement(navButton("AI crawlers")).click();
    await typeInto(await shown(win, By.id("botlog-path")), logFile);
    await win.driver.findElement(By.id("botlog-analyze")).click();
    await shown(win, By.id("botlog-table"), { within: 30000 });
    const was = await win.driver.manage().window().getRect();
    await win.driver.manage().window().setRect({ width: 1024, height: 768 });
    try {
      await until("the narrow window", async () => (await win.script("return window.innerWidth;")) <= 1024);
      await checkScreen(win, "ai-crawlers-table-1024");
    } finally {
      await win.driver.manage().window().setRect({ width: was.width, height: was.height });
    }
  });
});
