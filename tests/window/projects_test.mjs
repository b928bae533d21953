// Two projects in one window, each with its own site on loopback: the first project's page
// audited with a keyword, probed on a schedule (the answer engine a loopback stand-in too), watched
// by a monitor, crawled and its access log read; then, with each view open in turn, the selection
// moved to the second project and back, and every view shows only the selected project's data.
// The scheduled probe is driven through the monitors view's section: seen, paused, resumed and
// deleted. The second project's crawl carries no keyword of the first. With TAVRO_SCREENSHOT_DIR
// set, the monitors view with its scheduled probe is saved there in both themes, at 1600 × 1000
// and at 1024 × 700.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { executable, Home, until } from "./harness.mjs";
import { citingAnswer, gardenPage, paragraph, serve } from "./sites.mjs";
import {
  audit,
  button,
  createProject,
  field,
  gone,
  inDialog,
  launch,
  navButton,
  openSettings,
  screenshot,
  selectedProject,
  setTheme,
  shown,
  textOf,
  typeInto,
  windowSize,
} from "./page.mjs";

const exe = executable("projects_test");
const shots = process.env.TAVRO_SCREENSHOT_DIR;

const QUESTION = "What does an orchard ladder cost?";
const KEYWORD = "orchard";

// The engine's answer: it cites the first site's page.
const answer = (base) => citingAnswer(`${base}/pricing`, "An orchard ladder costs about 120 euros.");

// A site of two pages whose titles name `topic`; the first site answers the engine's requests too.
function serveSite(topic, engine) {
  const pages = {
    "/": gardenPage(`${topic} home`, paragraph(`Everything about ${topic.toLowerCase()}s.`), ["/pricing"]),
    "/pricing": gardenPage(`${topic} prices`, paragraph(`What each ${topic.toLowerCase()} costs.`), ["/"]),
  };
  let base = "";
  return serve((req, res) => {
    let text = "";
    req.on("data", (chunk) => (text += chunk));
    req.on("end", () => {
      const page = pages[new URL(req.url, "http://x").pathname];
      if (req.method === "GET" && page) {
        res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
        res.end(page);
      } else if (engine && req.method === "POST" && req.url === "/v1/responses") {
        res.writeHead(200, { "content-type": "application/json" });
        res.end(JSON.stringify(answer(base)));
      } else {
        res.writeHead(404, { "content-type": "text/plain" }).end("not here");
      }
    });
  }).then((site) => {
    base = site.base;
    return site;
  });
}

// An access log of GPTBot's visits to the first site, in combined log format.
const accessLog = () =>
  [1, 2, 3]
    .map(
      (day) =>
        `66.249.66.${day} - - [0${day}/Mar/2026:10:00:00 +0000] "GET /pricing HTTP/1.1" 200 512 "-" ` +
        '"Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko); compatible; GPTBot/1.2; +https://openai.com/gptbot"',
    )
    .join("\n") + "\n";

// Moves the project selector to the project named so, as a pick from its list does.
async function selectProject(win, name) {
  await win.script(
    `const s = document.getElementById("project-select");
     s.value = [...s.options].find((o) => o.text === arguments[0]).value;
     s.dispatchEvent(new Event("change", { bubbles: true }));`,
    name,
  );
  await until(`${name} selected`, async () => (await selectedProject(win)) === name);
}

const view = (heading) => By.xpath(`//section[@aria-labelledby='${heading}']`);
const crawlView = "//section[@aria-labelledby='crawl-heading']";
const schedules = By.css("ul.schedules");
const scheduleRow = By.css("ul.schedules li.schedule");

describe("every view follows the selected project", () => {
  const home = new Home();
  let orchard;
  let quarry;
  let win;
  let logFile;

  before(async () => {
    orchard = await serveSite("Orchard ladder", true);
    quarry = await serveSite("Quarry stone", false);
    // The engine refuses private addresses, as it does for a user; the test build lets the suite
    // name its loopback stand-in as the outside service.
    process.env.TAVRO_MOX_TEST_TRUSTED_HOSTS = orchard.base;
    process.env.TAVRO_MOX_TEST_ENGINE_BASE = orchard.base;
    logFile = path.join(home.root, "logs", "access.log");
    fs.mkdirSync(path.dirname(logFile), { recursive: true });
    fs.writeFileSync(logFile, accessLog());
    win = await launch(exe, home);
  });
  after(async () => {
    const reports = win ? win.sanitizerReports() : [];
    await win?.close();
    for (const s of [orchard, quarry]) s?.server.close();
    for (const name of ["TRUSTED_HOSTS", "ENGINE_BASE"]) delete process.env[`TAVRO_MOX_TEST_${name}`];
    home.remove();
    assert.deepEqual(reports, []);
  });

  it("gives the first project a keyword audit, a scheduled probe, a monitor, a crawl and a read log", async () => {
    await createProject(win, { name: "Orchard", site: orchard.base });
    // ChatGPT the one engine with a key, and no judge: one paid call a run. The run's one Secret
    // Service may hold other keys another suite saved: emptied.
    await openSettings(win);
    await typeInto(await win.driver.findElement(field("Settings", "OpenAI API key")), "sk-e2e-openai");
    for (const label of ["Anthropic API key", "Perplexity API key", "Gemini API key", "TypeSafe API key (Jev)"]) {
      await win.driver.findElement(field("Settings", label)).sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    }
    await win.script("arguments[0].click();", await win.driver.findElement(button(inDialog("Settings"), "Save")));
    await gone(win, By.css("div[role='dialog']"));

    await typeInto(await win.driver.findElement(By.css("section[aria-label='Launcher'] label.keyword input")), KEYWORD);
    await audit(win, `${orchard.base}/pricing`);

    // The probe scheduled from the report, on the engines chosen for the probe.
    const question = await shown(win, By.id("probe-question"));
    await typeInto(question, QUESTION);
    const schedule = await win.driver.findElement(By.css("#report-probe [data-panel='schedule']"));
    assert.match(await textOf(win, schedule), /1 paid call a run/);
    await win.script("arguments[0].scrollIntoView({ block: 'center' });", schedule);
    await win.driver.findElement(By.id("probe-schedule")).click();
    await until("the schedule's note", async () => (await textOf(win, schedule)).includes("Scheduled weekly — manage it under Monitors."));

    await win.driver.findElement(navButton("Monitors")).click();
    await typeInto(await shown(win, By.css("form.add input[aria-label='Page URL']")), `${orchard.base}/`);
    await win.driver.findElement(By.xpath("//form[contains(@class,'add')]//button[normalize-space()='Add']")).click();
    await shown(win, By.css("li.monitor"));

    await win.driver.findElement(navButton("Site crawl")).click();
    await shown(win, By.xpath(`${crawlView}//label[.//span[normalize-space()='Site URL']]//input`));
    await win.driver.findElement(By.xpath(`${crawlView}//button[normalize-space()='Crawl']`)).click();
    await shown(win, By.css("section[aria-labelledby='crawl-saved-heading']"), { within: 60000 });

    await win.driver.findElement(navButton("AI crawlers")).click();
    await typeInto(await shown(win, By.id("botlog-path")), logFile);
    await win.driver.findElement(By.id("botlog-analyze")).click();
    await shown(win, By.id("botlog-report"), { within: 30000 });
  });

  it("pauses, resumes and deletes the scheduled probe in the monitors view", async () => {
    await win.driver.findElement(navButton("Monitors")).click();
    const row = await shown(win, scheduleRow);
    const rowText = () => textOf(win, row);
    assert.match(await rowText(), new RegExp(`/pricing\\s+${QUESTION.replace("?", "\\?")}\\s+Weekly · last run .+ · ChatGPT`));
    assert.doesNotMatch(await rowText(), /paused/);

    await row.findElement(By.xpath(".//button[normalize-space()='Pause']")).click();
    await until("the probe paused", async () => /· paused/.test(await textOf(win, await win.driver.findElement(scheduleRow))));
    const paused = await win.driver.findElement(scheduleRow);
    if (shots) {
      await win.script("arguments[0].scrollIntoView({ block: 'center' });", paused);
      for (const [width, height] of [
        [1600, 1000],
        [1024, 700],
      ]) {
        const size = await windowSize(win, width, height);
        for (const theme of ["light", "dark"]) {
          await setTheme(win, theme);
          await screenshot(win, path.join(shots, `monitors-schedules-${width}-${theme}.png`));
        }
        await windowSize(win, size.width, size.height);
      }
    }
    await paused.findElement(By.xpath(".//button[normalize-space()='Resume']")).click();
    await until("the probe running again", async () => {
      const text = await textOf(win, await win.driver.findElement(scheduleRow));
      return !/paused/.test(text) && /Pause/.test(text);
    });

    await win.driver.findElement(By.css(`ul.schedules button[aria-label='Delete the scheduled probe of ${QUESTION}']`)).click();
    await gone(win, schedules);
    assert.equal((await win.driver.findElements(By.id("schedules-heading"))).length, 0, "no section without a schedule");
    // The monitor stays.
    assert.equal((await win.driver.findElements(By.css("li.monitor"))).length, 1);
  });

  it("shows only the selected project's data in every view, switched while it is open", async () => {
    await createProject(win, { name: "Quarry", site: quarry.base });
    // The launcher holds nothing of the other project's site.
    await win.driver.findElement(navButton("Launcher")).click();
    const launcherFields = await win.script(
      "return [...document.querySelectorAll(\"section[aria-label='Launcher'] input\")].slice(0, 2).map((i) => i.value);",
    );
    assert.deepEqual(launcherFields, ["", ""]);

    // For each view: what of the first project it shows, and that none of it stays once the second
    // is selected with the view open (and comes back with the first).
    const text = (heading) => textOf(win, win.driver.findElement(view(heading)));
    const views = [
      { nav: "Launcher", shows: async () => (await text("continue-heading")).includes(`${orchard.base}/pricing`) },
      { nav: "History", shows: async () => (await text("history-heading")).includes(`${orchard.base}/pricing`) },
      { nav: "Monitors", shows: async () => (await win.driver.findElements(By.css("li.monitor"))).length > 0 },
      { nav: "Site crawl", shows: async () => (await text("crawl-heading")).includes(orchard.base) },
      { nav: "Trends", shows: async () => (await text("trends-heading")).includes("/pricing") },
      {
        nav: "AI crawlers",
        // A read log is not kept across a change of project: it is read again for the first.
        prepare: async () => {
          await typeInto(await shown(win, By.id("botlog-path")), logFile);
          await win.driver.findElement(By.id("botlog-analyze")).click();
        },
        shows: async () => (await win.driver.findElements(By.id("botlog-report"))).length > 0,
      },
    ];
    for (const v of views) {
      await selectProject(win, "Orchard");
      await win.driver.findElement(navButton(v.nav)).click();
      await v.prepare?.();
      await until(`${v.nav} showing the first project`, v.shows, { within: 30000 });
      await selectProject(win, "Quarry");
      await until(`${v.nav} showing nothing of the first project`, async () => !(await v.shows()));
      if (shots) await screenshot(win, path.join(shots, `projects-switched-${v.nav.toLowerCase().replace(" ", "-")}.png`));
    }
    // The monitors view of the second project acts on nothing of the first.
    await win.driver.findElement(navButton("Monitors")).click();
    await shown(win, By.xpath("//p[normalize-space()='No alerts for this project.']"));
    assert.equal((await win.driver.findElements(By.css("li.monitor"))).length, 0);
  });

  it("crawls the second project's site without the first one's keyword", async () => {
    await selectProject(win, "Quarry");
    await win.driver.findElement(navButton("Site crawl")).click();
    const seed = await shown(win, By.xpath(`${crawlView}//label[.//span[normalize-space()='Site URL']]//input`));
    assert.equal(await seed.getAttribute("value"), quarry.base);
    await win.driver.findElement(By.xpath(`${crawlView}//button[normalize-space()='Crawl']`)).click();
    const overview = await until(
      "the second project's crawl",
      async () => {
        const [found] = await win.driver.findElements(By.css("section#crawl-overview"));
        return found && (await textOf(win, found)).includes(quarry.base) ? found : null;
      },
      { within: 60000 },
    );
    const inventory = await textOf(win, await overview.findElement(By.css("section[aria-labelledby='crawl-issues-heading']")));
    assert.doesNotMatch(inventory, /Keyword in/);
  });
});
