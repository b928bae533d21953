// The project views end to end in the real window: a real access log (written by this suite in
// combined log format, four days of AI-crawler and other visits) read in the AI crawlers view,
// its table sorted, exported as CSV and laid out at 1024 pixels, its addresses verified against
// an operator's list kept in the application's cache folder (so that nothing outside loopback is
// asked), and the robots.txt verdicts read from the project's site served on loopback; then three
// audits of one page of that site and their trend in the
// trends view, where two runs are compared. The AI crawlers' table at 1024 × 700 is read by
// axe-core in both themes. With TAVRO_SCREENSHOT_DIR set, both views are saved there in both
// themes. Then a report is exported as JSON through the native save dialog, and an
// analysis is deleted from the history only once the question before it is answered yes.

import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { executable, Home, until } from "./harness.mjs";
import { accessLog } from "./sites.mjs";
import {
  answerSaveDialog,
  audit,
  axeViolations,
  button,
  createProject,
  gone,
  launch,
  navButton,
  screenshot,
  setTheme,
  shown,
  textOf,
  typeInto,
  watchToasts,
  windowSize,
} from "./page.mjs";

const exe = executable("views_test");
const shots = process.env.TAVRO_SCREENSHOT_DIR;

// The project's site: one article whose text changes between audits, and a robots.txt that keeps
// an answer engine's crawler out.
function serveSite() {
  let version = 0;
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (url.pathname === "/robots.txt") {
      res.writeHead(200, { "content-type": "text/plain" });
      res.end("User-agent: OAI-SearchBot\nDisallow: /\n\nUser-agent: *\nAllow: /\n");
      return;
    }
    if (url.pathname !== "/guide") {
      res.writeHead(404, { "content-type": "text/plain" });
      res.end("not here");
      return;
    }
    version += 1;
    const description = version === 1 ? "" : '<meta name="description" content="How to start a compost heap in a small garden: what to add, how often to turn it, and how to fix a heap that smells.">';
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end(`<!doctype html><html lang="en"><head><meta charset="utf-8">
<title>Home composting: a practical guide for small gardens</title>${description}
</head><body><main><article><h1>Home composting for small gardens</h1>
<p>Home composting turns kitchen scraps into a dark, crumbly soil improver in a few months. Keep a
balance of green material and brown material, roughly one part green to two parts brown.</p>
<h2>How often should you turn compost?</h2><p>Turn the heap every two weeks so air reaches the middle.</p>
</article></main></body></html>`);
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve({ server, base: `http://127.0.0.1:${server.address().port}` })),
  );
}

// The lists of addresses the operators of the log's crawlers publish, as the verification caches
// them, so that it asks nothing outside loopback (Anthropic publishes none).
function seedRanges(home) {
  const folder = path.join(home.cache, "Tavro Mox", "ip-ranges");
  fs.mkdirSync(folder, { recursive: true });
  const lists = {
    "https___openai_com_gptbot_json.json": "203.0.113.0/24",
    "https___www_perplexity_ai_perplexitybot_json.json": "192.0.2.0/24",
  };
  for (const [file, prefix] of Object.entries(lists)) {
    const list = { creationTime: "2026-03-01T00:00:00.000000", prefixes: [{ ipv4Prefix: prefix }] };
    fs.writeFileSync(path.join(folder, file), JSON.stringify(list));
  }
}

const botlogView = "//section[@aria-labelledby='botlog-heading']";
const trendsView = "//section[@aria-labelledby='trends-heading']";
const rowOf = (name) => By.xpath(`${botlogView}//table[@id='botlog-table']//tbody[.//th[.//span[normalize-space()='${name}']]]`);

async function bothThemes(win, name) {
  if (!shots) return;
  for (const theme of ["light", "dark"]) {
    await setTheme(win, theme);
    await screenshot(win, path.join(shots, `${name}-${theme}.png`));
  }
}

describe("the project views in the window", () => {
  const home = new Home();
  let site;
  let win;
  let logFile;
  before(async () => {
    site = await serveSite();
    process.env.TAVRO_MOX_TEST_TRUSTED_HOSTS = site.base;
    seedRanges(home);
    logFile = path.join(home.root, "logs", "access.log");
    fs.mkdirSync(path.dirname(logFile), { recursive: true });
    fs.writeFileSync(logFile, accessLog());
    win = await launch(exe, home);
    await createProject(win, { name: "Compost Co", site: site.base });
  });
  after(async () => {
    await win?.close();
    site?.server.close();
    delete process.env.TAVRO_MOX_TEST_TRUSTED_HOSTS;
    home.remove();
  });

  it("reads an access log in the AI crawlers view and verifies its addresses", async () => {
    await win.driver.findElement(navButton("AI crawlers")).click();
    await typeInto(await shown(win, By.id("botlog-path")), logFile);
    await win.driver.findElement(By.id("botlog-analyze")).click();
    const head = await shown(win, By.id("botlog-report"), { within: 30000 });
    const headText = await textOf(win, head);
    assert.match(headText, /40 requests/);
    assert.match(headText, /19 from AI crawlers/);
    // The days the log covers as the view writes dates, not the log's own stamps.
    assert.match(headText, /2026-03-01 → 2026-03-04/);
    assert.doesNotMatch(headText, /Mar\/2026/);

    const view = await win.driver.findElement(By.xpath(botlogView));
    const viewText = await textOf(win, view);
    assert.match(viewText, /OAI-SearchBot is blocked by robots\.txt — these fetch pages to answer questions/);
    assert.match(viewText, /Per-day visits over the 4 days the log covers \(2026-03-01 to 2026-03-04\)\./);
    assert.match(viewText, /Unrecognised bot-like agents/);

    const gpt = await win.driver.findElement(rowOf("GPTBot"));
    const gptText = await textOf(win, gpt);
    assert.match(gptText, /\/guide · 8/);
    // Hits, pages, OK, 3xx, 4xx, 5xx: the redirect has a column of its own.
    const counts = await gpt.findElements(By.css("tr:first-child td.num"));
    assert.deepEqual(await Promise.all(counts.map((c) => c.getText())), ["10", "3", "8", "1", "1", "0"]);
    // The daily chart: one line through the four days, quiet day included, in one neutral
    // colour (a crawler coming less often is neither good nor bad news).
    const spark = await gpt.findElement(By.css("svg"));
    assert.equal((await spark.findElement(By.css("polyline")).getAttribute("points")).split(" ").length, 4);
    assert.match(await spark.getAttribute("class"), /\bneutral\b/);

    // The table sorts by any column, and says so to assistive technology.
    const table = By.xpath(`${botlogView}//table[@id='botlog-table']`);
    const order = () =>
      win.script(
        "return [...arguments[0].querySelectorAll('tbody > tr:first-child .name')].map((n) => n.textContent);",
        win.driver.findElement(table),
      );
    assert.deepEqual(await order(), ["GPTBot", "ClaudeBot", "PerplexityBot"]);
    const header = (words) => By.xpath(`${botlogView}//table[@id='botlog-table']//th[.//button[starts-with(normalize-space(), '${words}')]]`);
    await win.driver.findElement(header("Crawler")).findElement(By.css("button")).click();
    await until("the crawlers by name", async () => JSON.stringify(await order()) === '["ClaudeBot","GPTBot","PerplexityBot"]');
    assert.equal(await win.driver.findElement(header("Crawler")).getAttribute("aria-sort"), "ascending");
    await win.driver.findElement(header("4xx")).findElement(By.css("button")).click();
    await until("the crawlers by 4xx", async () => (await order())[0] === "GPTBot");
    assert.equal(await win.driver.findElement(header("4xx")).getAttribute("aria-sort"), "descending");
    assert.equal(await win.driver.findElement(header("Crawler")).getAttribute("aria-sort"), "none");

    // The export: the rows in the order shown, one value a cell, readable by spreadsheets.
    const csvFile = path.join(home.root, "crawlers.csv");
    await win.driver.findElement(By.id("botlog-export")).click();
    answerSaveDialog("Export the crawlers as CSV", csvFile);
    await until("the CSV written", () => fs.existsSync(csvFile) && fs.statSync(csvFile).size > 0);
    const csv = fs.readFileSync(csvFile, "utf8");
    assert.ok(csv.startsWith("\uFEFF"), "a byte-order mark first");
    const lines = csv.slice(1).trim().split("\r\n");
    assert.equal(lines[0], "Crawler,Operator,Purpose,Hits,Pages,OK,3xx,4xx,5xx,robots.txt,First seen,Last seen");
    assert.equal(lines.length, 4);
    assert.match(lines[1], /^GPTBot,OpenAI,training,10,3,8,1,1,0,allowed,2026-03-01,2026-03-04$/);

    // At 1024 pixels the table fits its panel and a crawler's row stays one line high.
    await win.driver.manage().window().setRect({ width: 1024, height: 768 });
    await until("the narrow window", async () => (await win.script("return window.innerWidth;")) <= 1024);
    const fit = await win.script(
      `const table = arguments[0];
       const rows = [...table.querySelectorAll("tbody > tr:first-child")];
       return { over: table.scrollWidth - table.parentElement.clientWidth, tallest: Math.max(...rows.map((r) => r.getBoundingClientRect().height)) };`,
      win.driver.findElement(table),
    );
    assert.ok(fit.over <= 0, `the table overflows by ${fit.over} px`);
    assert.ok(fit.tallest < 80, `a crawler's row is ${fit.tallest} px tall`);
    await bothThemes(win, "ai-crawlers-1024");
    await win.driver.manage().window().setRect({ width: 1180, height: 820 });

    await win.driver.findElement(By.xpath(`${botlogView}//button[normalize-space()='Verify addresses']`)).click();
    await until("the verification", async () => /Mixed/.test(await textOf(win, await win.driver.findElement(rowOf("GPTBot")))), {
      within: 30000,
    });
    const verified = await textOf(win, await win.driver.findElement(rowOf("GPTBot")));
    assert.match(verified, /e\.g\. 198\.51\.100\.7/);
    assert.match(await textOf(win, await win.driver.findElement(rowOf("ClaudeBot"))), /Unverifiable/);
    assert.match(await textOf(win, await win.driver.findElement(rowOf("PerplexityBot"))), /Verified/);
    await bothThemes(win, "ai-crawlers");

    // The crawlers' table at 1024, read by axe-core in both themes.
    const size = await windowSize(win, 1024, 700);
    await win.script("arguments[0].scrollIntoView({ block: 'start' });", await win.driver.findElement(By.id("botlog-table")));
    for (const theme of ["light", "dark"]) {
      await setTheme(win, theme);
      if (shots) await screenshot(win, path.join(shots, `ai-crawlers-1024-${theme}.png`));
      assert.deepEqual(await axeViolations(win), [], `the AI crawlers table at 1024 in the ${theme} theme`);
    }
    await windowSize(win, size.width, size.height);
  });

  it("trends a page's score over three audits and compares two of its runs", async () => {
    await win.driver.findElement(navButton("Launcher")).click();
    const page = `${site.base}/guide`;
    for (let n = 0; n < 3; n++) await audit(win, page);

    await win.driver.findElement(navButton("Trends")).click();
    const card = await shown(win, By.xpath(`${trendsView}//ul[@id='trends-urls']/li[.//span[normalize-space()='/guide']]`), {
      within: 20000,
    });
    assert.match(await textOf(win, card), /3 runs · last/);
    // The crawler visits the log left for this project are a panel of their own.
    const visits = await shown(win, By.id("trends-visits"));
    assert.match(await textOf(win, visits), /GPTBot/);

    await card.findElement(By.css("button.card-head")).click();
    const chips = await until("the runs of the page", async () => {
      const found = await card.findElements(By.css("button.chip"));
      return found.length === 3 ? found : null;
    });
    await chips[2].click();
    await chips[0].click();
    const comparison = await shown(win, By.id("trends-comparison"), { within: 20000 });
    assert.match(await textOf(win, comparison), /^Score \d+ → \d+/);
    assert.match(await textOf(win, comparison), /Fixed \(\d+\)/);
    await bothThemes(win, "trends");
  });

  // The stored analyses, once read (while they load, a busy list of placeholders stands there).
  const historyRows = By.css("section[aria-labelledby='history-heading'] ul.rows:not([aria-busy]) > li");

  it("exports a report as JSON where the save dialog says", async () => {
    await win.driver.findElement(navButton("History")).click();
    const [first] = await until("the history rows", async () => {
      const rows = await win.driver.findElements(historyRows);
      return rows.length === 3 ? rows : null;
    });
    await first.findElement(By.css("button.main")).click();
    const exported = await shown(win, By.xpath("//section[@id='report-header']//button[normalize-space()='JSON']"));
    const toasts = await watchToasts(win);
    await exported.click();
    const file = path.join(home.root, "exported report.json");
    answerSaveDialog("Export the report as JSON", file);
    const said = await toasts.saw(/^Saved to /);
    assert.equal(said, `Saved to ${file}.`);
    const saved = JSON.parse(fs.readFileSync(file, "utf8"));
    assert.match(saved.final_url, /\/guide$/);
  });

  it("asks before deleting an analysis and keeps it on no", async () => {
    await win.driver.findElement(navButton("History")).click();
    const question = By.css(".tavro-confirm[role='alertdialog']");
    const trash = async () => {
      const rows = await until("the history rows", async () => {
        const found = await win.driver.findElements(historyRows);
        return found.length > 0 ? found : null;
      });
      await rows[0].findElement(By.css("button[aria-label^='Delete the analysis']")).click();
      return shown(win, question);
    };
    const asked = await trash();
    assert.match(await asked.getText(), /Delete this analysis\?/);
    await asked.findElement(button(".", "Cancel")).click();
    await gone(win, question);
    assert.equal((await win.driver.findElements(historyRows)).length, 3);

    await (await trash()).findElement(button(".", "Delete")).click();
    await until("the row to go", async () => (await win.driver.findElements(historyRows)).length === 2);
  });
});
