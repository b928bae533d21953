// The crawl's pages grid with 10,000 rows in the real window, and the size of the interface's
// script bundle.
//
// A stored crawl of 10,000 pages is written into the database of a private home (the window
// makes the file and its project on a first launch; sqlite3 adds the crawl row), then the window
// opens it in the site overview. A requestAnimationFrame probe in the page records the time
// between frames:
//   - while the grid's scroller moves 300 times, by 257 px once per frame, top to bottom, twice;
//   - while the grid is sorted by twelve column clicks (each waited for until the frame after
//     it), with the time from each click to the first frame drawn after it.
// Before them the same probe runs over frames in which the page does nothing: the reference of
// the same run, against which the phases are also printed as ratios (on a loaded machine every
// frame is late; the goal: the grid's longest frame at most 1.2x the idle page's longest). Then the grid's own share of a frame: the same scroll steps and clicks, each
// timed from the change to the end of the script, style and layout it causes (forced by reading
// the layout), without the painting and compositing of the window, which a shared machine
// slows most. It prints the longest frame and the 95th percentile of each phase beside the
// goal that no frame takes more than 50 ms, and the bytes of the built interface's scripts (raw and gzip at
// zlib's default level) beside the goal of at most 362 KB of script.
//
// With TAVRO_SCREENSHOT_DIR set, it leaves the grid's picture in both themes there.
//
// Usage (on a private display): scripts/with-display node bench/ui/ui.mjs, with TAVRO_MOX_EXE
// (a tavro-mox built with window automation, as the test tree's is) and TAVRO_MOX_UI_DIR (the
// built interface folder); the build tree's bench/ui/bench_ui sets both.

import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { createRequire } from "node:module";
import { executable, Home, until } from "../../tests/window/harness.mjs";
import { createProject, launch, navButton, screenshot, setTheme, shown } from "../../tests/window/page.mjs";

// The window suite's Selenium client, installed in tests/window.
const { By } = createRequire(new URL("../../tests/window/package.json", import.meta.url))("selenium-webdriver");

const ROWS = 10_000;
const FRAME_GOAL_MS = 50;
const SCRIPT_GOAL_BYTES = 362_000;

/** A site report of `rows` pages, as the crawl store writes it. */
function siteReport(rows) {
  const statuses = [200, 200, 200, 200, 200, 200, 301, 404, 500, 0];
  const pages = [];
  for (let i = 0; i < rows; i++) {
    const status = statuses[i % statuses.length];
    pages.push({
      id: i + 1,
      url: `https://bench.test/section-${i % 97}/page-${i}`,
      score: (i * 37) % 101,
      grade: "C",
      pass: i % 20,
      warn: i % 7,
      fail: i % 5,
      status_code: status,
      fetched_ok: status !== 0,
      title: `Page ${i} of the bench site, about topic ${(i * 13) % 211}`,
      description: `A description of page ${i}, long enough to be cut in its cell.`,
      h1: `Heading ${(i * 7) % 503}`,
      words: (i * 53) % 2400,
      indexable: i % 9 !== 0,
      canonical: i % 4 === 0 ? `https://bench.test/page-${i}` : "",
      elapsed_ms: (i * 31) % 1800,
      issues: i % 3 === 0 ? ["title", "description"] : ["h1"],
      depth: i % 6,
    });
  }
  return {
    seed: "https://bench.test/",
    pages_crawled: rows,
    pages_scored: rows,
    avg_score: 50,
    grade: "D",
    total_pass: 0,
    total_warn: 0,
    total_fail: 0,
    category_scores: [],
    issue_inventory: [],
    broken_pages: [],
    duplicate_titles: [],
    duplicate_descriptions: [],
    robots_skipped: 0,
    pages,
    elapsed_ms: 1000,
    error: "",
    cancelled: false,
    entity_names: [],
    entity_missing: 0,
  };
}

function findFile(dir, name) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const at = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      const found = findFile(at, name);
      if (found) return found;
    } else if (entry.name === name) {
      return at;
    }
  }
  return null;
}

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)] : 0;
};
const ms = (x) => `${x.toFixed(1)} ms`;

function printFrames(what, frames) {
  const max = Math.max(...frames);
  const verdict = max <= FRAME_GOAL_MS ? "within" : "over";
  console.log(
    `${what.padEnd(28)} ${String(frames.length).padStart(4)} frames  max ${ms(max).padStart(9)}  p95 ${ms(quantile(frames, 0.95)).padStart(9)}  p50 ${ms(quantile(frames, 0.5)).padStart(9)}  (${verdict} the ${FRAME_GOAL_MS} ms goal)`,
  );
}

// The probe: frame intervals while `phase` runs in the page.
const PROBE = `
  const frames = [];
  let running = true;
  let last = 0;
  const tick = (t) => { if (last) frames.push(t - last); last = t; if (running) requestAnimationFrame(tick); };
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  requestAnimationFrame(tick);
  await frame();
  await frame();
`;

// The reference: the same probe over 120 frames in which the page does nothing, which shows what
// a frame costs this machine at this moment (a loaded machine draws every frame late).
async function idleFrames(win) {
  return win.run(`${PROBE}
    frames.length = 0;
    for (let i = 0; i < 120; i++) await frame();
    running = false;
    return { frames };`);
}

async function scrollFrames(win) {
  return win.run(`${PROBE}
    const scroller = document.querySelector("#crawl-pages .scroller");
    scroller.scrollTop = 0;
    await frame();
    frames.length = 0;
    for (let i = 0; i < 300; i++) {
      scroller.scrollTop += 257;
      await frame();
    }
    running = false;
    const rows = document.querySelectorAll("#crawl-pages tbody tr:not(.spacer)").length;
    return { frames, rows, bottom: scroller.scrollTop };`);
}

// The column heads a sort clicks, in order (each twice where a second click turns the column
// round), and the page code that finds a head by its label.
const SORT_CLICKS = ["Score", "Score", "Title", "Title", "URL", "Words", "HTTP", "Depth", "Depth", "Time (ms)", "Description", "Score"];
const COLUMN_HEADS = `const heads = [...document.querySelectorAll("#crawl-pages thead th button")];
    const by = (label) => heads.find((b) => b.textContent.trim().startsWith(label));`;

async function sortFrames(win) {
  return win.run(`${PROBE}
    ${COLUMN_HEADS}
    frames.length = 0;
    const clicks = [];
    for (const label of ${JSON.stringify(SORT_CLICKS)}) {
      const t0 = performance.now();
      by(label).click();
      await frame();
      clicks.push(performance.now() - t0);
      await frame();
    }
    running = false;
    return { frames, clicks };`);
}

// The grid's own work per scroll step and per sort click: script, style and layout.
async function ownWork(win) {
  return win.run(`
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    // Svelte applies a change in a microtask; three awaits let it finish before the layout.
    const settle = async () => { await null; await null; await null; document.querySelector("#crawl-pages tbody").getBoundingClientRect(); };
    const scroller = document.querySelector("#crawl-pages .scroller");
    scroller.scrollTop = 0;
    await frame();
    await frame();
    const scroll = [];
    for (let i = 0; i < 300; i++) {
      const t0 = performance.now();
      scroller.scrollTop += 257;
      scroller.dispatchEvent(new Event("scroll"));
      await settle();
      scroll.push(performance.now() - t0);
      await frame();
    }
    ${COLUMN_HEADS}
    const sort = [];
    for (const label of ${JSON.stringify(SORT_CLICKS)}) {
      const t0 = performance.now();
      by(label).click();
      await settle();
      sort.push(performance.now() - t0);
      await frame();
      await frame();
    }
    return { scroll, sort };`);
}

function printWork(what, times) {
  console.log(
    `${what.padEnd(28)} ${String(times.length).padStart(4)} steps   max ${ms(Math.max(...times)).padStart(9)}  p95 ${ms(quantile(times, 0.95)).padStart(9)}  p50 ${ms(quantile(times, 0.5)).padStart(9)}`,
  );
}

async function bench() {
  const exe = executable("bench_ui");
  const home = new Home();
  let win = await launch(exe, home);
  try {
    await createProject(win, { name: "Bench", site: "https://bench.test/" });
  } finally {
    await win.close();
  }
  const db = findFile(home.data, "tavro-mox.db");
  if (!db) throw new Error(`no database under ${home.data}`);
  const payload = path.join(home.root, "crawl.json");
  fs.writeFileSync(payload, JSON.stringify(siteReport(ROWS)));
  execFileSync("sqlite3", [
    db,
    `INSERT INTO crawls (project_id, seed_url, pages, avg_score, payload) SELECT id, 'https://bench.test/', ${ROWS}, 50, CAST(readfile('${payload}') AS TEXT) FROM projects LIMIT 1`,
  ]);

  win = await launch(exe, home);
  try {
    await win.driver.findElement(navButton("Site crawl")).click();
    const saved = await shown(win, By.xpath("//section[@aria-labelledby='crawl-saved-heading']//li//button"), { within: 60000 });
    const opened = Date.now();
    await saved.click();
    await shown(win, By.css("section#crawl-pages"), { within: 120000 });
    await until("the 10,000 rows", async () => /10000 pages/.test(await win.script("return document.querySelector('#crawl-pages .count').textContent;")), { within: 120000 });
    console.log(`crawl of ${ROWS} pages opened in the overview   ${Date.now() - opened} ms (command, decode and first draw)`);

    const idle = await idleFrames(win);
    printFrames("reference: an idle page", idle.frames);
    const scroll = await scrollFrames(win);
    printFrames("scrolling the grid", scroll.frames);
    console.log(`  rows drawn at a time: ${scroll.rows}; scrolled to ${scroll.bottom} px`);
    // The first pass after opening also pays the web engine's own first costs (its tile memory
    // is set up as the rows are first painted); the second shows the grid's cost alone.
    const again = await scrollFrames(win);
    printFrames("scrolling it again", again.frames);
    const sort = await sortFrames(win);
    printFrames("sorting (twelve clicks)", sort.frames);
    console.log(
      `  click to the next frame: max ${ms(Math.max(...sort.clicks))}  p95 ${ms(quantile(sort.clicks, 0.95))}  p50 ${ms(quantile(sort.clicks, 0.5))}`,
    );
    const work = await ownWork(win);
    printWork("own work: a scroll step", work.scroll);
    printWork("own work: a sort click", work.sort);
    const p50 = quantile(idle.frames, 0.5);
    console.log(
      `  against the idle page's median frame (${ms(p50)}): scrolling p95 ${(quantile(scroll.frames, 0.95) / p50).toFixed(2)}×, sorting p95 ${(quantile(sort.frames, 0.95) / p50).toFixed(2)}×`,
    );
    // The goal on a machine whose every frame is late: the grid's longest frame against the idle
    // page's longest in the same run, with the load beside it.
    const idleMax = Math.max(...idle.frames);
    const load = fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
    console.log(
      `  against the idle page's longest frame (${ms(idleMax)}): scrolling ${(Math.max(...scroll.frames) / idleMax).toFixed(2)}× (goal at most 1.2×), again ${(Math.max(...again.frames) / idleMax).toFixed(2)}×, sorting ${(Math.max(...sort.frames) / idleMax).toFixed(2)}×; load ${load}`,
    );
    // With TAVRO_SCREENSHOT_DIR set, the grid of 10,000 rows in both themes, for a person to
    // look at.
    const shots = process.env.TAVRO_SCREENSHOT_DIR;
    if (shots) {
      fs.mkdirSync(shots, { recursive: true });
      await win.script("document.querySelector('#crawl-pages').scrollIntoView({ block: 'start' });");
      for (const theme of ["light", "dark"]) {
        await setTheme(win, theme);
        await screenshot(win, path.join(shots, `bench-crawl-grid-${theme}.png`));
      }
    }
  } finally {
    await win.close();
    fs.rmSync(home.root, { recursive: true, force: true });
  }
}

function bundle() {
  const dir = process.env.TAVRO_MOX_UI_DIR;
  if (!dir) {
    console.log("bundle: TAVRO_MOX_UI_DIR is not set");
    return;
  }
  const assets = path.join(dir, "assets");
  let raw = 0;
  let gzip = 0;
  let css = 0;
  for (const name of fs.readdirSync(assets)) {
    const bytes = fs.readFileSync(path.join(assets, name));
    if (name.endsWith(".js")) {
      raw += bytes.length;
      gzip += zlib.gzipSync(bytes).length;
    } else if (name.endsWith(".css")) {
      css += bytes.length;
    }
  }
  console.log(
    `script bundle ${(raw / 1000).toFixed(1)} KB (gzip ${(gzip / 1000).toFixed(1)} KB), styles ${(css / 1000).toFixed(1)} KB: ${(raw / SCRIPT_GOAL_BYTES).toFixed(2)}× of the goal of at most 362 KB of script`,
  );
}

bundle();
await bench();
