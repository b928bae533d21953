// A site crawl end to end in the real window, against sites served on loopback by this suite: a
// crawl of a slow site followed through its progress events and stopped, its partial result
// saved; a crawl of a small garden site run to the end; both opened again from the saved crawls,
// one of its pages opened in the report screen and closed again; the internal links of the
// garden site planned with a loopback judge (set up through the settings, its key kept in the
// Secret Service) and copied as Markdown to the clipboard; and a shop whose home page links an old
// address that redirects and whose pages all link a failing page, crawled with a page limit above
// the shop's size and with one below it.

import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { executable, Home, until } from "./harness.mjs";
import { gardenPage, paragraph, serve } from "./sites.mjs";
import {
  button,
  clipboardText,
  createProject,
  dialog,
  field,
  gone,
  inDialog,
  launch,
  navButton,
  screenshot,
  shown,
  textOf,
  typeInto,
  watchTexts,
  watchToasts,
} from "./page.mjs";

const exe = executable("crawl_test");
const shots = process.env.TAVRO_SCREENSHOT_DIR;

// Four pages whose copy mentions each other's topics without linking to them: the link plan's
// material. Every topic page links only home.
const GARDEN = {
  "/": gardenPage(
    "Greenleaf Gardens",
    paragraph("Greenleaf writes about growing food in small spaces.") +
      paragraph("Start with the soil, then the water, then the cover over the beds."),
    ["/composting", "/mulching", "/watering"],
  ),
  "/composting": gardenPage(
    "Home composting basics",
    paragraph("A compost heap turns kitchen scraps and leaves into a dark soil improver.") +
      paragraph("Spread the finished compost as a garden mulch in autumn.") +
      paragraph("Keep to a steady watering schedule so the heap stays as damp as a wrung-out sponge."),
    ["/"],
  ),
  "/mulching": gardenPage(
    "Garden mulch guide",
    paragraph("A layer of mulch keeps moisture in the soil and weeds out of the beds.") +
      paragraph("Home composting gives the cheapest mulch there is.") +
      paragraph("With a thick mulch a watering schedule can stretch to twice a week."),
    ["/"],
  ),
  "/watering": gardenPage(
    "Watering schedule for vegetable beds",
    paragraph("Water deeply and rarely, early in the morning, at the foot of the plants.") +
      paragraph("Beds under a garden mulch lose far less water to the sun.") +
      paragraph("Soil rich from home composting holds water like a sponge."),
    ["/"],
  ),
};

// A site whose every page takes a while to answer and links on to more of them; past its first
// pages it answers none at all, so that a crawl of it is still running when the user stops it
// however long a loaded machine takes to get there.
const SLOW_MS = 1500;
const ANSWERED = 3; // the home page, /slow/1 and /slow/2
const slowPage = (n) =>
  gardenPage(
    `Slow page ${n}`,
    paragraph(`This is slow page number ${n}.`),
    Array.from({ length: 6 }, (_, i) => `/slow/${n * 6 + i + 1}`),
  );

function html(res, body) {
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  res.end(body);
}

function notFound(res) {
  res.writeHead(404, { "content-type": "text/plain" });
  res.end("not here");
}

const serveGarden = () =>
  serve((req, res) => {
    const body = GARDEN[new URL(req.url, "http://x").pathname];
    if (body) html(res, body);
    else notFound(res);
  });

const serveSlow = () =>
  serve((req, res) => {
    const { pathname } = new URL(req.url, "http://x");
    const n = pathname === "/" ? 0 : Number(/^\/slow\/(\d+)$/.exec(pathname)?.[1] ?? NaN);
    if (!Number.isInteger(n)) return notFound(res);
    if (n >= ANSWERED) return; // held until the crawl lets go of it
    const timer = setTimeout(() => html(res, slowPage(n)), SLOW_MS);
    res.on("close", () => clearTimeout(timer));
  });

// A shop of twelve product pages under a home page. The home page links an old address that
// redirects (301) to the first product (a sitemap's addresses on a local host are not taken, so
// the old address is found as a link); every page links every product and, last, a page that
// fails (500). A crawl that queues each link anew, or stops finding once its queue is full, never
// reaches that last link however high its limit.
const PRODUCTS = "abcdefghijkl".split("").map((c) => `/${c}`);
const shopPage = (title, links = []) =>
  gardenPage(title, paragraph(`${title} is one of the tools the shop sells.`), [...links, ...PRODUCTS, "/broken"]);
const SHOP_SIZE = 1 + PRODUCTS.length + 1; // the pages a crawl audits: home, products, the failing one
const SHOP_FOUND = SHOP_SIZE + 1; // and the old address besides

const serveShop = () => {
  let base = "";
  return serve((req, res) => {
    const { pathname } = new URL(req.url, "http://x");
    if (pathname === "/old") {
      res.writeHead(301, { location: `${base}/a` });
      return res.end();
    }
    if (pathname === "/broken") {
      res.writeHead(500, { "content-type": "text/html; charset=utf-8" });
      return res.end("<!doctype html><title>Server error</title><h1>Server error</h1>");
    }
    if (pathname === "/") return html(res, shopPage("Toolshed", ["/old"]));
    if (PRODUCTS.includes(pathname)) return html(res, shopPage(`Tool ${pathname.slice(1).toUpperCase()}`));
    notFound(res);
  }).then((shop) => {
    base = shop.base;
    return shop;
  });
};

// The judge: every question answered 0.9, as the judge's wire format has it. It keeps what it
// was sent.
function serveJudge() {
  const seen = [];
  return serve((req, res) => {
    let text = "";
    req.on("data", (chunk) => (text += chunk));
    req.on("end", () => {
      if (req.method !== "POST" || req.url !== "/judge") return notFound(res);
      const body = JSON.parse(text);
      seen.push({ authorization: req.headers.authorization, body });
      const answers = Object.fromEntries(Object.keys(body.questions).map((id) => [id, { type: "noul", noul: 0.9 }]));
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ answers, usage: { input_tokens: 1000 } }));
    });
  }).then((judge) => ({ ...judge, seen }));
}

const JEV_KEY = "ts-e2e-7c1f4b9a2d";

const section = (id) => By.css(`section#${id}`);
const crawlView = "//section[@aria-labelledby='crawl-heading']";
const seedField = By.xpath(`${crawlView}//label[.//span[normalize-space()='Site URL']]//input`);
const pagesField = By.xpath(`${crawlView}//label[.//span[normalize-space()='Max pages']]//input`);
const savedRows = By.css("section[aria-labelledby='crawl-saved-heading'] li button.main");

// Starts a crawl of `seed` with the given page limit.
async function startCrawl(win, seed, maxPages) {
  await typeInto(await win.driver.findElement(seedField), seed);
  // The field's text is selected and typed over, as a user replaces it: clearing it through the
  // driver fires its change event, which puts the default back, and the digits typed then follow
  // the default ("254").
  const pages = await win.driver.findElement(pagesField);
  await pages.sendKeys(Key.chord(Key.CONTROL, "a"));
  await pages.sendKeys(String(maxPages), Key.TAB);
  await win.driver.findElement(button(crawlView, "Crawl")).click();
}

// The saved crawls as their rows read: "{seed} … {pages} pages · {date}" (inside a wait: a row
// drawn anew meanwhile makes the wait look again).
const savedCrawls = async (win) =>
  Promise.all((await win.driver.findElements(savedRows)).map((r) => textOf(win, r)));

// Opens the saved crawl whose row names `seed` and waits for its overview.
async function openSaved(win, seed) {
  await until(`the saved crawl of ${seed} to open`, async () => {
    for (const r of await win.driver.findElements(savedRows)) {
      if ((await textOf(win, r)).includes(seed)) {
        await r.click();
        return true;
      }
    }
    return false;
  });
  return until(`the overview of ${seed}`, async () => {
    const [overview] = await win.driver.findElements(section("crawl-overview"));
    return overview && (await textOf(win, overview)).includes(seed) ? overview : null;
  });
}

describe("a site crawl in the window", () => {
  const home = new Home();
  let garden;
  let slow;
  let judge;
  let shop;
  let win;

  before(async () => {
    [garden, slow, judge, shop] = await Promise.all([serveGarden(), serveSlow(), serveJudge(), serveShop()]);
    // The judge's requests refuse private addresses, as they do for a user; the test build lets
    // the suite name its loopback judge as one the user trusts.
    process.env.TAVRO_MOX_TEST_TRUSTED_HOSTS = judge.base;
    win = await launch(exe, home);
  });
  after(async () => {
    await win?.close();
    const reports = win ? win.sanitizerReports() : [];
    for (const s of [garden, slow, judge, shop]) {
      s?.server.closeAllConnections();
      s?.server.close();
    }
    home.remove();
    assert.deepEqual(reports, []);
  });

  it("shows a crawl's progress, stops it and keeps what it had", async () => {
    await createProject(win, { name: "Greenleaf", site: garden.base });
    await win.driver.findElement(navButton("Site crawl")).click();
    await shown(win, seedField);
    await startCrawl(win, `${slow.base}/`, 30);

    const progress = await shown(win, section("crawl-progress"));
    // The first pages come in as "done" events: each a row under the bar, the bar's count with it.
    await until(
      "two pages analyzed",
      async () => (await progress.findElements(By.css("ol.pages li"))).length >= 2,
      { within: 30000 },
    );
    const bar = await progress.findElement(By.css("[role='progressbar']"));
    // Read together, from one drawing of the bar. It counts against the pages found so far, not
    // the limit of 30: the home page and six links more for every page done.
    const [now, max] = await win.script(
      "return [arguments[0].getAttribute('aria-valuenow'), arguments[0].getAttribute('aria-valuemax')];",
      bar,
    );
    assert.ok(Number(now) >= 2, "the bar counts the pages done");
    assert.equal(Number(max), Math.min(30, 1 + 6 * Number(now)), `${now} of ${max}`);
    assert.match(await textOf(win, progress), /\/slow\/\d+/);

    const toasts = await watchToasts(win);
    await win.driver.findElement(button(crawlView, "Stop")).click();
    const said = await toasts.saw(/^Crawl stopped/);
    const [, kept] = /\((\d+) pages\)/.exec(said);
    assert.ok(Number(kept) >= 2 && Number(kept) <= ANSWERED, `a partial crawl: ${said}`);
    await gone(win, section("crawl-progress"));
    const overview = await shown(win, section("crawl-overview"));
    assert.ok((await textOf(win, overview)).includes(slow.base), "the stopped crawl is shown");
    const saved = await until("the stopped crawl in the saved list", async () => {
      const rows = await savedCrawls(win);
      return rows.length === 1 ? rows : null;
    });
    assert.ok(saved[0].includes(`${kept} pages`), saved[0]);
  });

  it("crawls a site to the end and opens its pages from the saved crawls", async () => {
    await startCrawl(win, `${garden.base}/`, 10);
    await until(
      "both crawls in the saved list",
      async () => (await savedCrawls(win)).length === 2,
      { within: 60000 },
    );
    assert.equal((await win.driver.findElements(section("crawl-progress"))).length, 0);

    // The stopped crawl, then the full one, from their rows.
    await openSaved(win, slow.base);
    const overview = await openSaved(win, garden.base);
    if (shots) {
      await win.script("arguments[0].scrollIntoView();", overview);
      await screenshot(win, path.join(shots, "crawl-overview.png"));
    }
    const table = await overview.findElement(section("crawl-pages"));
    const paths = await Promise.all(
      (await table.findElements(By.css("tbody td.path button"))).map((b) => textOf(win, b)),
    );
    assert.deepEqual([...paths].sort(), ["/", "/composting", "/mulching", "/watering"]);

    // The stored crawl's llms.txt, previewed and copied.
    await overview.findElement(By.xpath(".//button[normalize-space()='Generate llms.txt']")).click();
    const llms = await shown(win, By.css("#llms-txt pre.content"));
    const text = await textOf(win, llms);
    assert.ok(text.startsWith("# Greenleaf\n"), text);
    assert.ok(text.includes(`](${garden.base}/mulching)`), text);
    await win.driver.findElement(By.xpath("//div[@id='llms-txt']//button[normalize-space()='Copy']")).click();
    await shown(win, By.xpath("//div[@id='llms-txt']//*[normalize-space()='Copied.']"));
    assert.equal((await clipboardText(win)).trimEnd(), text.trimEnd());

    // A page opens in the report screen; the overview stays in the page, hidden, until "Back".
    const mulching = await table.findElement(By.xpath(".//button[normalize-space()='/mulching']"));
    await mulching.click();
    const header = await shown(win, section("report-header"));
    assert.ok((await textOf(win, header)).includes(`${garden.base}/mulching`));
    assert.equal(await overview.isDisplayed(), false, "the overview is hidden while a page is open");
    await win.driver.findElement(button(crawlView, "Back to site overview")).click();
    await gone(win, section("report-header"));
    await until("the overview back", () => overview.isDisplayed());
  });

  it("plans the internal links with the judge and copies the plan as Markdown", async () => {
    // The judge: its key and endpoint typed into the settings.
    await win.driver.actions().keyDown(Key.CONTROL).sendKeys(",").keyUp(Key.CONTROL).perform();
    await shown(win, dialog("Settings"));
    await typeInto(await shown(win, field("Settings", "TypeSafe API key (Jev)")), JEV_KEY);
    await typeInto(await win.driver.findElement(field("Settings", "TypeSafe endpoint")), `${judge.base}/judge`);
    const toasts = await watchToasts(win);
    await win.driver.findElement(button(inDialog("Settings"), "Save")).click();
    await gone(win, dialog("Settings"));
    await toasts.saw(/^Settings saved\.$/);

    // The overview reads the judge's availability when it opens.
    await openSaved(win, slow.base);
    const overview = await openSaved(win, garden.base);
    const links = await overview.findElement(section("crawl-links"));
    const plan = await until("the plan button", async () => {
      const [b] = await links.findElements(By.xpath(".//button[normalize-space()='Plan internal links']"));
      return b ?? null;
    });
    await plan.click();
    const copy = await until(
      "the plan",
      async () => {
        const [b] = await links.findElements(By.xpath(".//button[normalize-space()='Copy as Markdown']"));
        return b ?? null;
      },
      { within: 60000 },
    );
    assert.ok(judge.seen.length > 0, "the judge was asked");
    assert.ok(judge.seen.every((s) => s.authorization === `Bearer ${JEV_KEY}`));
    const shownPlan = await textOf(win, links);
    assert.match(shownPlan, /links proposed on/);
    assert.match(shownPlan, /link the phrase «[^»]+»/);
    if (shots) {
      await win.script("document.activeElement?.blur(); arguments[0].scrollIntoView();", links);
      await screenshot(win, path.join(shots, "crawl-links.png"));
    }

    const copyWords = await watchTexts(win, copy);
    await copy.click();
    await copyWords.saw(/^Copied$/);
    const markdown = await clipboardText(win);
    assert.ok(markdown.startsWith(`# Internal links — ${garden.base}/`), markdown);
    assert.match(markdown, /^## Home composting basics$/m);
    assert.match(markdown, new RegExp(`^- Link «[^»]+» → ${garden.base}/(mulching|watering) `, "m"));
    // "Copied" goes back to the button's words after a moment.
    await until("the button's words back", async () => (await copy.getText()) === "Copy as Markdown");
  });

  it("finds every page of the shop under a limit above its size, says where a lower limit cut it, and lists the redirect", async () => {
    const rowsOf = (table) =>
      win.script(
        `return [...arguments[0].querySelectorAll("tbody tr:not(.spacer)")].map((r) =>
           [...r.querySelectorAll("td")].map((c) => c.textContent.trim()));`,
        table,
      );
    // The overview of a crawl started now: a new element, not the one an earlier crawl drew.
    const crawlOf = async (limit) => {
      await win.driver.findElement(navButton("Site crawl")).click();
      const [earlier] = await win.driver.findElements(section("crawl-overview"));
      const earlierId = earlier ? await earlier.getId() : "";
      await startCrawl(win, `${shop.base}/`, limit);
      return until(
        `the shop's crawl under ${limit}`,
        async () => {
          const [overview] = await win.driver.findElements(section("crawl-overview"));
          if (!overview || (await overview.getId()) === earlierId) return null;
          return (await textOf(win, overview)).includes(shop.base) ? overview : null;
        },
        { within: 90000 },
      );
    };

    // Above the shop's size: every page audited, the failing one too, and nothing said of a limit.
    const whole = await crawlOf(50);
    const head = await textOf(win, await whole.findElement(By.css("[aria-label='Crawl facts']")));
    assert.match(head, new RegExp(`^${SHOP_SIZE} pages crawled`), head);
    assert.doesNotMatch(head, /page limit reached/);
    assert.match(await textOf(win, await whole.findElement(By.css("section[aria-labelledby='crawl-broken-heading']"))), /\/broken[\s\S]*500/);
    // The redirect, a row of its own with its status and where it ended; the 3xx filter shows it
    // alone, and the status chart counts it.
    const table = await whole.findElement(section("crawl-pages"));
    const rows = await rowsOf(table);
    assert.equal(rows.length, SHOP_FOUND, JSON.stringify(rows.map((r) => r[0])));
    const old = rows.find((r) => r[0] === "/old");
    assert.deepEqual([old[1], old[2], old.at(-1)], ["301", "—", "/a"]);
    const statusFilter = await table.findElement(By.css("select[aria-label='Show']"));
    await win.script(
      "arguments[0].value = 'redirect'; arguments[0].dispatchEvent(new Event('change', { bubbles: true }));",
      statusFilter,
    );
    await until("the redirect alone", async () => JSON.stringify((await rowsOf(table)).map((r) => r[0])) === '["/old"]');
    const chart = await win.script(
      "return [...document.querySelectorAll('#crawl-charts svg[role=img]')].map((s) => s.getAttribute('aria-label')).find((l) => l.startsWith('Pages per HTTP status'));",
    );
    assert.match(chart, /200: 13; 301: 1; 500: 1/);
    if (shots) {
      await win.script("arguments[0].scrollIntoView({ block: 'start' });", table);
      await screenshot(win, path.join(shots, "crawl-redirect-row.png"));
    }

    // Below it: the limit's pages audited, the rest found and said to be left.
    const cut = await crawlOf(4);
    const facts = await cut.findElement(By.css("[aria-label='Crawl facts']"));
    const cutHead = await textOf(win, facts);
    assert.match(cutHead, /^4 pages crawled/);
    const [, left] = /page limit reached · (\d+) not audited/.exec(cutHead) ?? [];
    assert.ok(Number(left) >= SHOP_SIZE - 4 && Number(left) <= SHOP_FOUND - 4, cutHead);
    const tag = await facts.findElement(By.xpath(".//*[starts-with(normalize-space(), 'page limit reached')]"));
    assert.match(await tag.getAttribute("title"), new RegExp(`found ${SHOP_FOUND} addresses of the site`));
    if (shots) {
      await win.script("arguments[0].scrollIntoView({ block: 'start' });", cut);
      await screenshot(win, path.join(shots, "crawl-limit-reached.png"));
    }
  });
});
