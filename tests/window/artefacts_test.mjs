// The generated artefacts end to end in the real window, against a small site and a judge served
// on loopback by this suite: the llms.txt of a stored crawl generated, copied and saved into the
// project's code folder through the write approval; the agency pack written into a folder picked
// in the native folder dialog, its files listed and the folder revealed through the desktop's
// default application (the private home's recorder); the FAQPage block of a page's report; and a
// pasted draft read and judged by the loopback judge. Each panel is left as a screenshot in both
// themes.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { executable, Home, until } from "./harness.mjs";
import { gardenPage, paragraph, serve } from "./sites.mjs";
import {
  answerFolderDialog,
  audit,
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
  setTheme,
  setThemeBehindDialog,
  shown,
  textOf,
  typeInto,
} from "./page.mjs";

const exe = executable("artefacts_test");
const shots = process.env.TAVRO_SCREENSHOT_DIR;

// Three pages; the compost guide asks its questions in its headings, the FAQ block's material.
const SITE = {
  "/": gardenPage(
    "Greenleaf Gardens",
    paragraph("Greenleaf writes about growing food in small spaces."),
    ["/guides/composting", "/guides/watering"],
  ),
  "/guides/composting": gardenPage(
    "Home composting basics",
    paragraph("A compost heap turns kitchen scraps and leaves into a dark soil improver.") +
      "<h2>What can go on a compost heap?</h2>" +
      paragraph("Vegetable peelings, grass cuttings, cardboard and dry leaves all belong on the heap.") +
      "<h2>How often should you turn compost?</h2>" +
      paragraph("Turn the heap every two weeks so that air reaches the middle of it."),
    ["/"],
  ),
  "/guides/watering": gardenPage(
    "Watering schedule for vegetable beds",
    paragraph("Water deeply and rarely, early in the morning, at the foot of the plants."),
    ["/"],
  ),
};

const serveSite = () =>
  serve((req, res) => {
    const body = SITE[new URL(req.url, "http://x").pathname];
    res.writeHead(body ? 200 : 404, { "content-type": body ? "text/html; charset=utf-8" : "text/plain" });
    res.end(body ?? "not here");
  });

// The judge: a draft's coverage is always "answers it completely" (3.5 of 4), as the judge's
// wire format has it. It keeps what it was sent.
function serveJudge() {
  const seen = [];
  return serve((req, res) => {
    let text = "";
    req.on("data", (chunk) => (text += chunk));
    req.on("end", () => {
      if (req.method !== "POST" || req.url !== "/judge") {
        res.writeHead(404).end();
        return;
      }
      const body = JSON.parse(text);
      seen.push({ authorization: req.headers.authorization, body });
      const answers = Object.fromEntries(
        Object.keys(body.questions).map((id) => [id, { type: "score", score: 3.5, confidence: 0.8 }]),
      );
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ answers, usage: { input_tokens: 1000 } }));
    });
  }).then((judge) => ({ ...judge, seen }));
}

const JEV_KEY = "ts-e2e-artefacts-51d0";

const crawlView = "//section[@aria-labelledby='crawl-heading']";
const seedField = By.xpath(`${crawlView}//label[.//span[normalize-space()='Site URL']]//input`);
const pagesField = By.xpath(`${crawlView}//label[.//span[normalize-space()='Max pages']]//input`);
const savedRows = By.css("section[aria-labelledby='crawl-saved-heading'] li button.main");
const approval = dialog("Approve file write");

// One screenshot of `element` scrolled into view per theme, named `{name}-{theme}.png`; with no
// element, of the open dialog.
async function shootBothThemes(win, element, name) {
  if (!shots) return;
  for (const theme of ["light", "dark"]) {
    await (element ? setTheme(win, theme) : setThemeBehindDialog(win, theme));
    if (element) await win.script("arguments[0].scrollIntoView({ block: 'center' });", element);
    await screenshot(win, path.join(shots, `${name}-${theme}.png`));
  }
}

// Every file under `dir`, as paths relative to it, sorted.
function filesUnder(dir) {
  return fs
    .readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => path.relative(dir, path.join(e.parentPath ?? e.path, e.name)))
    .sort();
}

describe("the generated artefacts in the window", () => {
  const home = new Home();
  let site;
  let judge;
  let win;
  let checkout;
  let overview;

  before(async () => {
    [site, judge] = await Promise.all([serveSite(), serveJudge()]);
    // The judge's requests refuse private addresses, as they do for a user; the test build lets
    // the suite name its loopback judge as one the user trusts.
    process.env.TAVRO_MOX_TEST_TRUSTED_HOSTS = judge.base;
    checkout = path.join(home.root, "checkout");
    fs.mkdirSync(checkout);
    win = await launch(exe, home);
  });
  after(async () => {
    await win?.close();
    const reports = win ? win.sanitizerReports() : [];
    for (const s of [site, judge]) s?.server.close();
    delete process.env.TAVRO_MOX_TEST_TRUSTED_HOSTS;
    home.remove();
    assert.deepEqual(reports, []);
  });

  it("generates the llms.txt of a stored crawl, copies it and saves it into the project", async () => {
    await createProject(win, { name: "Greenleaf", site: site.base, localPath: checkout });
    await win.driver.findElement(navButton("Site crawl")).click();
    await typeInto(await shown(win, seedField), `${site.base}/`);
    const pages = await win.driver.findElement(pagesField);
    await typeInto(pages, "10");
    await pages.sendKeys(Key.TAB);
    await win.driver.findElement(button(crawlView, "Crawl")).click();
    await until("the crawl in the saved list", async () => (await win.driver.findElements(savedRows)).length === 1, {
      within: 60000,
    });
    overview = await until("the overview of the crawl", async () => {
      const [o] = await win.driver.findElements(By.css("section#crawl-overview"));
      return o && (await textOf(win, o)).includes(site.base) ? o : null;
    });

    await overview.findElement(By.xpath(".//button[normalize-space()='Generate llms.txt']")).click();
    const panel = await win.driver.findElement(By.id("llms-txt"));
    const text = await textOf(win, await shown(win, By.css("#llms-txt pre.content")));
    assert.ok(text.startsWith("# Greenleaf\n"), text);
    assert.ok(text.includes(`](${site.base}/guides/watering)`), text);
    await panel.findElement(By.xpath(".//button[normalize-space()='Copy']")).click();
    await shown(win, By.xpath("//div[@id='llms-txt']//*[normalize-space()='Copied.']"));
    assert.equal((await clipboardText(win)).trimEnd(), text.trimEnd());

    // The path field starts at the suggested path; a blank one asks for a path and saves nothing.
    const pathField = await panel.findElement(By.css("input[placeholder='public/llms.txt']"));
    assert.equal(await pathField.getAttribute("value"), "public/llms.txt");
    const save = await panel.findElement(By.xpath(".//button[normalize-space()='Save to project']"));
    await pathField.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    await save.click();
    await shown(win, By.xpath("//div[@id='llms-txt']//*[@role='alert'][normalize-space()='Enter a path inside the project.']"));
    assert.equal(fs.existsSync(path.join(checkout, "public")), false);

    // Saved under the suggested path, after the user approves the write in the dialog that shows
    // the path the sandbox formed and the whole content, and whose button says what it approves.
    await typeInto(pathField, "public/llms.txt");
    await save.click();
    const asked = await shown(win, approval);
    const askedText = await textOf(win, asked);
    assert.match(askedText, /The AI wants to write public\/llms\.txt \(\d+ bytes\)\. Review the new contents:/);
    assert.ok(askedText.includes("# Greenleaf"), askedText);
    assert.equal(fs.existsSync(path.join(checkout, "public", "llms.txt")), false, "nothing is written before the answer");
    await shootBothThemes(win, null, "llms-txt-approval");
    await win.driver.findElement(button(inDialog("Approve file write"), "Approve: create public/llms.txt")).click();
    await gone(win, approval);
    const said = await textOf(
      win,
      await shown(win, By.xpath("//div[@id='llms-txt']//p[@role='status'][starts-with(normalize-space(), 'Wrote ')]")),
    );
    const written = fs.readFileSync(path.join(checkout, "public", "llms.txt"), "utf8");
    assert.equal(said, `Wrote ${Buffer.byteLength(written)} bytes to public/llms.txt`);
    assert.equal(written.trimEnd(), text.trimEnd());
    await shootBothThemes(win, panel, "llms-txt");
  });

  it("writes the agency pack into a folder picked in the dialog and reveals it", async () => {
    const dest = path.join(home.root, "deliverables");
    fs.mkdirSync(dest);
    await answerFolderDialog(win, "Where should the pack go?", dest, () =>
      overview.findElement(By.xpath(".//button[normalize-space()='Agency pack…']")).click(),
    );
    const result = await until(
      "the pack written",
      async () => {
        const [failed] = await win.driver.findElements(By.id("pack-error"));
        if (failed) assert.fail(`the pack failed: ${await textOf(win, failed)}`);
        const [written] = await win.driver.findElements(By.id("pack-result"));
        return written ?? null;
      },
      { within: 30000 },
    );
    const shownText = await textOf(win, result);

    // One new folder inside the picked one, holding exactly the files the result lists.
    const [folder, ...others] = fs.readdirSync(dest);
    assert.deepEqual(others, [], "the pack is one folder");
    assert.match(folder, /^greenleaf-mox-pack-\d{4}-\d{2}-\d{2}$/);
    const packDir = path.join(dest, folder);
    assert.ok(shownText.includes(folder), shownText);
    const listed = /files?: (.+)$/m.exec(shownText)?.[1].split(" · ").map((f) => f.trim());
    assert.ok(listed, shownText);
    assert.deepEqual([...listed].sort(), filesUnder(packDir));
    for (const file of ["README.md", "llms.txt"]) assert.ok(listed.includes(file), `${file} in ${listed}`);
    assert.match(fs.readFileSync(path.join(packDir, "README.md"), "utf8"), /^# /);

    // Revealed through the desktop's default application for folders (GIO hands a local folder
    // over as its path or as its file URL).
    const revealed = [packDir, pathToFileURL(packDir).href];
    await until("the folder handed to the file manager", () =>
      home.openedLinks().some((link) => revealed.includes(link)),
    );
    await shootBothThemes(win, result, "agency-pack");
  });

  it("generates the FAQPage block of a page's report", async () => {
    await win.driver.findElement(navButton("Launcher")).click();
    await audit(win, `${site.base}/guides/composting`);
    const generators = await shown(win, By.css("section[aria-labelledby='structured-data-heading']"));
    await generators.findElement(By.xpath(".//button[normalize-space()='FAQPage schema']")).click();
    const script = await textOf(win, await shown(win, By.css("#faq-schema pre.content")));
    const json = JSON.parse(script.replace(/^<script type="application\/ld\+json">/, "").replace(/<\/script>$/, ""));
    assert.equal(json["@type"], "FAQPage");
    assert.deepEqual(
      json.mainEntity.map((q) => q.name),
      ["What can go on a compost heap?", "How often should you turn compost?"],
    );
    // A JSON-LD block suggests no path of its own, so it is offered for copying only.
    assert.equal((await win.driver.findElements(By.xpath("//div[@id='faq-schema']//button[normalize-space()='Save to project']"))).length, 0);
    await shootBothThemes(win, generators, "faq-schema");
  });

  it("reads a pasted draft and judges it with the judge", async () => {
    await win.driver.actions().keyDown(Key.CONTROL).sendKeys(",").keyUp(Key.CONTROL).perform();
    await shown(win, dialog("Settings"));
    await typeInto(await shown(win, field("Settings", "TypeSafe API key (Jev)")), JEV_KEY);
    await typeInto(await win.driver.findElement(field("Settings", "TypeSafe endpoint")), `${judge.base}/judge`);
    await win.driver.findElement(button(inDialog("Settings"), "Save")).click();
    await gone(win, dialog("Settings"));

    await win.driver.findElement(navButton("Draft lab")).click();
    const draft = await shown(win, By.id("draft-text"));
    const markdown = [
      "# How often should you turn compost?",
      "",
      "Turn a compost heap every two weeks. Air reaches the middle of the heap, the microbes work faster, " +
        "and the heap stays warm. A heap turned every two weeks is ready in about three months, while one " +
        "left alone takes a year.",
      "",
      "## What if the heap smells?",
      "",
      "A heap that smells has too much green material or too little air. Add cardboard or dry leaves and turn it.",
    ].join("\n");
    await win.script(
      "const t = arguments[0]; t.value = arguments[1]; t.dispatchEvent(new Event('input', { bubbles: true }));",
      draft,
      markdown,
    );
    const analysis = await shown(win, By.id("draft-analysis"));
    assert.match(await textOf(win, analysis), /What it would quote/);

    await typeInto(await win.driver.findElement(By.id("draft-question")), "How often should I turn my compost heap?");
    const judgeButton = await until("the judge to be offered", async () => {
      const b = await win.driver.findElement(By.xpath("//button[normalize-space()='Judge with Jev']"));
      return (await b.isEnabled()) ? b : null;
    });
    await judgeButton.click();
    const coverage = await textOf(win, await shown(win, By.id("draft-coverage")));
    assert.match(coverage, /answers it completely/);
    assert.equal(judge.seen.length, 1);
    assert.equal(judge.seen[0].authorization, `Bearer ${JEV_KEY}`);
    assert.equal(judge.seen[0].body.questions.coverage.type, "score");
    await shootBothThemes(win, await win.driver.findElement(By.id("draft-coverage")), "draft-lab");
  });
});
