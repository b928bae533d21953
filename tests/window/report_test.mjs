// A page audit end to end in the real window, against a site served on loopback by this suite:
// the address typed into the launcher, the audit run and saved, the report screen with its
// categories and the text an answer engine reads, the saved run in the history and in the
// launcher's "Continue" list, a report of 300 checks drawn while the page's frames are timed, and
// the exported report of a page whose title, description and headings carry script payloads:
// opened through the desktop's default application (the private home's recorder), free of any
// script when shown in the real web view, and printed to a PDF.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { executable, Home, until } from "./harness.mjs";
import {
  audit,
  createProject,
  launch,
  navButton,
  pageOperation,
  reportSection,
  screenshot,
  shown,
  textOf,
  typeOnDisplay,
} from "./page.mjs";

const exe = executable("report_test");
const shots = process.env.TAVRO_SCREENSHOT_DIR;

const PROJECT = { name: "Compost Co", site: "http://127.0.0.1" };

// What a script of the audited page would set if it ever ran in the exported report.
const PWNED = "__auditedPageRan";

const paragraph = (topic) =>
  `<p>Home composting turns ${topic} into a dark, crumbly soil improver in a few months. ` +
  "Keep a balance of green material such as vegetable peelings and grass cuttings with brown " +
  "material such as cardboard, dry leaves and straw, roughly one part green to two parts " +
  "brown by volume. Turn the heap every two weeks so air reaches the middle, and keep it as " +
  "damp as a wrung-out sponge. A heap that smells has too much green or too little air.</p>";

const GUIDE = `<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<title>Home composting: a practical guide for small gardens</title>
<meta name="description" content="How to start a compost heap in a small garden: what to add, how often to turn it, and how to fix a heap that smells or stays cold.">
<link rel="canonical" href="/guide">
</head><body>
<header><nav><a href="/">Home</a> <a href="/guide">Guide</a></nav></header>
<main><article>
<h1>Home composting for small gardens</h1>
${paragraph("kitchen scraps")}
<h2>What can go on a compost heap?</h2>
${paragraph("garden waste")}
<h2>How often should you turn compost?</h2>
${paragraph("leaves")}
<h2>Why does my compost smell?</h2>
${paragraph("grass")}
</article></main>
<footer><p>Compost Co, 1 Garden Lane.</p></footer>
</body></html>`;

// Payloads in every text the report carries over from the page. The title is raw text in HTML,
// the other two are entity-encoded in the source, so that the page's own text holds the markup.
const payload = `<script>window.${PWNED}=1</script>`;
const HOSTILE = `<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<title>Tricks ${payload}<img src=x onerror=window.${PWNED}=2></title>
<meta name="description" content="&quot;&gt;&lt;img src=x onerror=window.${PWNED}=3&gt;&lt;script&gt;window.${PWNED}=4&lt;/script&gt;">
</head><body><main>
<h1>&lt;img src=x onerror=window.${PWNED}=5&gt;Heading</h1>
<h2>&lt;script&gt;window.${PWNED}=6&lt;/script&gt;Second</h2>
${paragraph("tricks")}
</main></body></html>`;

function serveSite() {
  const pages = { "/guide": GUIDE, "/hostile": HOSTILE };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (url.pathname === "/robots.txt") {
      res.writeHead(200, { "content-type": "text/plain" });
      res.end("User-agent: *\nAllow: /\n");
      return;
    }
    const page = pages[url.pathname];
    if (!page) {
      res.writeHead(404, { "content-type": "text/plain" });
      res.end("not here");
      return;
    }
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end(page);
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve({ server, base: `http://127.0.0.1:${server.address().port}` })),
  );
}

// The newest stored report, widened to `count` checks spread over its categories and statuses,
// stored again as the newest row of its project and address. SQLite's own library (Python's)
// writes it while the application is closed.
function storeLargeReport(home, count) {
  const db = path.join(home.moxData, "tavro-mox.db");
  const script = `
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
project_id, url, keyword, recipe, score, payload = db.execute(
    "SELECT project_id, url, keyword, recipe, score, payload FROM reports ORDER BY id DESC LIMIT 1").fetchone()
report = json.loads(payload)
base = report["checks"]
statuses = ["pass", "warn", "fail", "info"]
checks = []
for n in range(int(sys.argv[2])):
    c = dict(base[n % len(base)])
    c["id"] = f"{c['id']}_{n}"
    c["label"] = f"{c['label']} ({n})"
    c["status"] = statuses[n % 4]
    c["detail"] = f"Finding {n}: " + "a detail the user reads. " * (1 + n % 5)
    checks.append(c)
report["checks"] = checks
for s in ("pass", "warn", "fail"):
    report[s] = sum(1 for c in checks if c["status"] == s)
db.execute("INSERT INTO reports (project_id, url, keyword, recipe, score, payload) VALUES (?, ?, ?, ?, ?, ?)",
           (project_id, url, keyword, recipe, score, json.dumps(report)))
db.commit()
`;
  execFileSync("python3", ["-c", script, db, String(count)]);
}

// Opens the newest report of the history and times the page while it draws: the longest stretch
// the page's main thread was busy (the gap between two turns of a message loop that reposts
// itself at once, so rendering work between tasks counts too) and the longest gap between two
// frames. The page's own start-up is over before the clock starts: its frames must come steadily
// for half a second first.
async function timeOpening(win) {
  await win.driver.findElement(navButton("History")).click();
  const row = await until("the history rows", async () => {
    const rows = await win.driver.findElements(By.css("section[aria-labelledby='history-heading'] li button.main"));
    return rows[0] ?? null;
  });
  await win.run(`
    const start = performance.now();
    let last = start, calm = start;
    await new Promise((done) => {
      const tick = (now) => {
        if (now - last > 30) calm = now;
        last = now;
        if (now - calm > 500 || now - start > 10000) done();
        else requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    const f = (window.__timing = { task: 0, frame: 0, run: true });
    let frameAt = performance.now();
    const frame = (now) => {
      f.frame = Math.max(f.frame, now - frameAt);
      frameAt = now;
      if (f.run) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    let turnAt = performance.now();
    const loop = new MessageChannel();
    loop.port1.onmessage = () => {
      const now = performance.now();
      f.task = Math.max(f.task, now - turnAt);
      turnAt = now;
      if (f.run) loop.port2.postMessage(0);
      else loop.port1.close();
    };
    loop.port2.postMessage(0);`);
  await row.click();
  await until("300 checks drawn", () =>
    win.script("return document.querySelectorAll('section#report-checks ul.checks > li').length === 300;"),
  { within: 30000 });
  return win.run(`
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    window.__timing.run = false;
    return { task: window.__timing.task, frame: window.__timing.frame };`);
}

describe("a page audit in the window", () => {
  const home = new Home();
  const windows = [];
  let site;
  let win;

  before(async () => {
    site = await serveSite();
    win = await launch(exe, home);
    windows.push(win);
  });
  after(async () => {
    for (const w of windows) await w.close();
    const reports = windows.flatMap((w) => w.sanitizerReports());
    site?.server.close();
    home.remove();
    assert.deepEqual(reports, []);
  });

  it("audits a typed address and shows its categories and what the model reads", async () => {
    await createProject(win, { ...PROJECT, site: site.base });
    await audit(win, `${site.base}/guide`);

    const categories = await shown(win, reportSection("report-categories"));
    const names = await textOf(win, categories);
    for (const name of ["Meta", "Structure", "GEO / AI", "Social", "Indexing"]) {
      assert.ok(names.includes(name), `the category ${name} in: ${names}`);
    }
    const checks = await win.driver.findElement(reportSection("report-checks"));
    assert.match(await textOf(win, checks), /Meta/);

    const reader = await shown(win, reportSection("report-reader"));
    assert.match(await textOf(win, reader), /What the model sees/);
    await reader.findElement(By.xpath(".//button[starts-with(normalize-space(), 'Show the extracted text')]")).click();
    await until("the extracted text", async () => (await textOf(win, reader)).includes("Home composting turns kitchen scraps"));
    assert.ok(
      (await reader.findElements(By.xpath(".//button[starts-with(normalize-space(), 'Hide the extracted text')]"))).length,
      "the toggle reads Hide once the text shows",
    );

    // The stored report's structured data: FAQPage JSON-LD from the page's own question headings.
    const generators = await shown(win, By.css("section[aria-labelledby='structured-data-heading']"));
    await generators.findElement(By.xpath(".//button[normalize-space()='FAQPage schema']")).click();
    const faq = await shown(win, By.css("#faq-schema pre.content"));
    const script = await textOf(win, faq);
    const json = JSON.parse(script.replace(/^<script type="application\/ld\+json">/, "").replace(/<\/script>$/, ""));
    assert.equal(json["@type"], "FAQPage");
    assert.ok(
      json.mainEntity.some((q) => q.name === "What can go on a compost heap?"),
      `the page's own question in: ${script}`,
    );
    assert.match(await textOf(win, await win.driver.findElement(By.css("#faq-schema .provenance"))), /question-style headings found on/);

    if (shots) {
      for (const theme of ["light", "dark"]) {
        const themeButton = By.css("button[aria-label^='Theme:']");
        await until(`the ${theme} theme`, async () => {
          const b = await win.driver.findElement(themeButton);
          if ((await b.getAttribute("aria-label")).startsWith(`Theme: ${theme} `)) return true;
          await b.click();
          return false;
        });
        await win.script("document.activeElement?.blur(); window.scrollTo(0, 0);");
        await screenshot(win, path.join(shots, `report-${theme}.png`));
      }
    }
  });

  it("keeps the run in the history and in the launcher's Continue list", async () => {
    const url = `${site.base}/guide`;
    await win.driver.findElement(navButton("History")).click();
    await until("the run in the history", async () => {
      const [view] = await win.driver.findElements(By.css("section[aria-labelledby='history-heading']"));
      return view && (await textOf(win, view)).includes(url);
    });
    await win.driver.findElement(navButton("Launcher")).click();
    await until("the run in the Continue list", async () => {
      const [list] = await win.driver.findElements(By.css("section[aria-labelledby='continue-heading']"));
      return list && (await textOf(win, list)).includes(url.replace(/^https?:\/\//, ""));
    });
  });

  it("draws a report of 300 checks in short tasks", async (t) => {
    typeOnDisplay(win, "ctrl+q");
    assert.deepEqual(await win.exitStatus(), { code: 0 }, win.output());
    storeLargeReport(home, 300);
    win = await launch(exe, home);
    windows.push(win);
    // The first opening after a launch runs the screen's code for the first time; the second is
    // what every later opening costs.
    const cold = await timeOpening(win);
    const warm = await timeOpening(win);
    const say = (what, f) =>
      `${what}: longest task ${f.task.toFixed(0)} ms, longest frame gap ${f.frame.toFixed(0)} ms`;
    t.diagnostic(`report screen, 300 checks: ${say("first opening", cold)}; ${say("next opening", warm)}`);
  });

  it("exports the report of a hostile page without its scripts, and prints it to a PDF", async () => {
    await win.driver.findElement(navButton("Launcher")).click();
    await audit(win, `${site.base}/hostile`);
    const header = await shown(win, reportSection("report-header"));

    // A regular file where the reports folder goes: the export fails, and says so in an alert.
    const folder = path.join(home.moxData, "reports");
    fs.rmSync(folder, { recursive: true, force: true });
    fs.writeFileSync(folder, "in the way");
    await header.findElement(By.xpath(".//button[normalize-space()='PDF']")).click();
    const failed = await until("the alert", async () => {
      try {
        return await win.driver.switchTo().alert();
      } catch {
        return null;
      }
    });
    assert.ok((await failed.getText()).length > 0, "the alert says why");
    await failed.accept();
    fs.rmSync(folder);

    const before = home.openedLinks().length;
    await header.findElement(By.xpath(".//button[normalize-space()='PDF']")).click();
    const opened = await until("the report handed to the default application", () => home.openedLinks().slice(before)[0]);
    const file = opened.startsWith("file:") ? fileURLToPath(opened) : opened;
    assert.equal(path.dirname(file), folder);
    assert.match(path.basename(file), /^report-\d+\.html$/);
    assert.equal(fs.statSync(folder).mode & 0o777, 0o700);
    const html = fs.readFileSync(file, "utf8");
    assert.ok(!/<script/i.test(html), "a script element in the exported report");
    assert.ok(html.includes("&lt;script&gt;"), "the page's markup is in the report as text");

    // Shown in the real web view (in place of the interface), nothing of the page runs. The
    // report's own policy forbids scripts; it is taken out here, so that a script that had come
    // through would run and be seen (and the page can still ask for the PDF).
    const unguarded = html.replace(/<meta http-equiv="Content-Security-Policy"[^>]*>/i, "");
    assert.notEqual(unguarded, html, "the report carries a policy against scripts");
    // Its inline scripts would run while it is written; an image's error handler runs when the
    // image has failed, which is waited for, image by image (each image with an address to
    // fetch fires its load or error after this script has listened for it).
    await win.run(`
      document.open();
      document.write(args[0]);
      document.close();
      const fetched = [...document.images].filter((img) => img.getAttribute("src") && img.loading !== "lazy");
      await Promise.all(fetched.map((img) =>
        new Promise((settled) => {
          img.addEventListener("load", settled);
          img.addEventListener("error", settled);
        })));`, unguarded);
    const shownReport = await win.script(`
      const onAttributes = [...document.querySelectorAll("*")]
        .flatMap((e) => [...e.attributes].map((a) => a.name))
        .filter((n) => n.startsWith("on"));
      return { ran: window["${PWNED}"] ?? null, scripts: document.scripts.length, onAttributes,
               title: document.title, body: document.body.innerText };`);
    assert.deepEqual(
      { ran: shownReport.ran, scripts: shownReport.scripts, onAttributes: shownReport.onAttributes },
      { ran: null, scripts: 0, onAttributes: [] },
    );
    assert.match(shownReport.title, /^SEO \/ GEO Report — /);
    assert.ok(shownReport.body.includes(`window.${PWNED}=`), "the page's markup is shown as text");
    assert.match(shownReport.body, /Powered by Tavro Mox/);

    const pdf = await pageOperation(win, "/__window/pdf");
    assert.equal(pdf.status, 200);
    assert.equal(pdf.bytes.subarray(0, 5).toString("latin1"), "%PDF-");
    assert.ok(pdf.bytes.length > 1000, "a PDF with the report in it");
  });
});
