// The project views end to end in the real window: a real access log (written by this suite in
// combined log format, four days of AI-crawler and other visits) read in the AI crawlers view,
// its addresses verified against an operator's list kept in the application's cache folder (so
// that nothing outside loopback is asked), and the robots.txt verdicts read from the project's
// site served on loopback; then three audits of one page of that site and their trend in the
// trends view, where two runs are compared. The AI crawlers' table at 1024 × 700 is read by
// axe-core in both themes. With TAVRO_SCREENSHOT_DIR set, both views are saved there in both
// themes. Then a report is exported as JSON through the native save dialog, and an analysis is
// deleted from the history only once the question before it is answered yes.

import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { executable, Home, until } from "./harness.mjs";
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

const GPTBOT = "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; GPTBot/1.2; +https://openai.com/gptbot)";
const CLAUDEBOT = "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; ClaudeBot/1.0; +claudebot@anthropic.com)";
const PERPLEXITY =
  "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; PerplexityBot/1.0; +https://perplexity.ai/perplexitybot)";
const BROWSER = "Mozilla/5.0 (X11; Linux x86_64; rv:123.0) Gecko/20100101 Firefox/123.0";
const UNKNOWN_BOT = "SproutCrawler/2.1 (+https://sprout.example/bot)";

// Four days of March 2026 in the order a server writes them, the second day quiet for GPTBot;
// one GPTBot visit comes from outside the ranges its operator publishes.
function accessLog() {
  const entries = [];
  const visit = (ip, day, hour, pathName, status, agent) =>
    entries.push({
      at: day * 100 + hour,
      text:
        `${ip} - - [${String(day).padStart(2, "0")}/Mar/2026:${String(hour).padStart(2, "0")}:14:07 +0000] ` +
        `"GET ${pathName} HTTP/1.1" ${status} 5120 "-" "${agent}"`,
    });
  for (const day of [1, 3, 4]) {
    for (let n = 0; n < day; n++) visit(`203.0.113.${10 + n}`, day, 8 + n, "/guide", 200, GPTBOT);
  }
  visit("198.51.100.7", 4, 20, "/pricing", 404, GPTBOT);
  for (const day of [1, 2, 3, 4]) {
    visit("192.0.2.40", day, 11, "/", 200, CLAUDEBOT);
    visit("192.0.2.41", day, 12, "/guide", 200, CLAUDEBOT);
  }
  visit("192.0.2.90", 2, 9, "/guide", 200, PERPLEXITY);
  for (let n = 0; n < 20; n++) visit(`198.51.100.${20 + n}`, 1 + (n % 4), 14, "/", 200, BROWSER);
  visit("192.0.2.77", 3, 16, "/feed.xml", 200, UNKNOWN_BOT);
  entries.sort((a, b) => a.at - b.at);
  return entries.map((e) => e.text).join("\n") + "\n";
}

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
    assert.match(headText, /39 requests/);
    assert.match(headText, /18 from AI crawlers/);

    const view = await win.driver.findElement(By.xpath(botlogView));
    const viewText = await textOf(win, view);
    assert.match(viewText, /OAI-SearchBot is blocked by robots\.txt — these fetch pages to answer questions/);
    assert.match(viewText, /Per-day visits over the 4 days the log covers \(2026-03-01 to 2026-03-04\)\./);
    assert.match(viewText, /Unrecognised bot-like agents/);

    const gpt = await win.driver.findElement(rowOf("GPTBot"));
    const gptText = await textOf(win, gpt);
    assert.match(gptText, /\b9\b/, "GPTBot's hits");
    assert.match(gptText, /\/guide · 8/);
    // The daily chart: one line through the four days, quiet day included.
    const points = await gpt.findElement(By.css("svg polyline")).getAttribute("points");
    assert.equal(points.split(" ").length, 4);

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
