// The report screen's repeated and wider probes end to end in the real window, against loopback
// stand-ins for the outside world: the site itself with the answer engine (ChatGPT through the
// test build's engine base), the AI model that suggests wordings (through the test build's AI
// base) and the judge, all on 127.0.0.1; and a competitor's page on ::1, another host, which the
// engine cites for some wordings. The question asked three ways and the cluster's verdicts; the
// competitor compared; the page's probe scheduled; the stored comparison opened again after a
// relaunch; and a question suggested from the site's own headings tracked from the site
// overview. The report with the cluster's verdicts and the comparisons is read by axe-core in
// both themes. With TAVRO_SCREENSHOT_DIR set, the cluster and the comparisons are saved there in
// both themes.

import assert from "node:assert/strict";
import http from "node:http";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { executable, Home, until } from "./harness.mjs";
import { citingAnswer, paragraph, serve } from "./sites.mjs";
import {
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
  openNewestReport,
  relaunch,
  screenshot,
  setTheme,
  shown,
  textOf,
  typeInto,
} from "./page.mjs";

const exe = executable("visibility_test");
const shots = process.env.TAVRO_SCREENSHOT_DIR;

const QUESTION = "What does Acme cost?";
// The model's reply: numbered and quoted lines, one of them the question itself, which is left out.
const SUGGESTED = `1. "How much is Acme?"\n2. ${QUESTION}\n3. Acme price per month for a small team?`;
const WORDINGS = ["How much is Acme?", "Acme price per month for a small team?"];

const page = (title, body, links = []) => `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>${title}</title>
<meta name="description" content="${title}: invoices, reminders and reports for small teams, from Acme.">
</head><body><header><nav>${links.map((href) => `<a href="${href}">${href}</a>`).join(" ")}</nav></header>
<main><article><h1>${title}</h1>${body}</article></main></body></html>`;

const SITE = {
  "/": page(
    "Acme invoicing",
    paragraph("Acme sends your invoices and the reminders that follow them.") +
      "<h2>Can I pay Acme by invoice?</h2>" +
      paragraph("Yes: every plan can be paid by bank transfer against a yearly invoice."),
    ["/pricing"],
  ),
  "/pricing": page(
    "Acme pricing",
    `<h2>${QUESTION}</h2>` +
      paragraph("Acme costs 9 euros a month for every team, with invoices and reminders included.") +
      "<h2>Is there a free trial of Acme?</h2>" +
      paragraph("Every team can try Acme for thirty days before paying anything."),
    ["/"],
  ),
};

// The competitor's page: long enough to compare, its passages about the price.
const RIVAL = page(
  "Rival plans",
  "<h2>How much Rival costs</h2>" +
    paragraph("Rival costs 7 euros a month per team, so it is cheaper than Acme for small teams, and the price includes invoices.") +
    "<h2>What the monthly price includes</h2>" +
    paragraph("The monthly price of Rival includes unlimited invoices, payment reminders, a yearly discount and phone support for every team."),
);

// The engine's answer to one wording: the question itself cites the page, the other wordings the
// competitor only.
function answer(site, rival, body) {
  const cited = JSON.stringify(body).includes(QUESTION) ? `${site}/pricing` : `${rival}/plans`;
  return citingAnswer(cited, "Acme costs 9 euros a month; Rival is a cheaper choice for small teams.");
}

// The judge, for every request it gets: a score (the competitor's page covers the question
// better than the site's), a choice (the answer recommends the brand and its sentences agree
// with the page; the competitor's passages are missing from the page) and a probability.
function judged(body, rival) {
  const answers = {};
  for (const [id, q] of Object.entries(body.questions)) {
    if (q.type === "score") {
      const theirs = String(body.state?.page?.url ?? "").startsWith(rival);
      answers[id] = { type: "score", score: theirs ? 3.5 : 1.5, confidence: 0.8 };
    } else if (q.type === "choice") {
      const choices = Object.keys(q.criteria ?? {});
      const wanted = ["recommended", "supports", "missing"].find((c) => choices.includes(c)) ?? choices[0];
      answers[id] = { type: "choice", choice: wanted, confidence: 0.8 };
    } else {
      answers[id] = { type: "noul", noul: 0.9, confidence: 0.9 };
    }
  }
  return { answers, usage: { input_tokens: 1200 } };
}

// The competitor on ::1, a host of its own.
function serveRival() {
  const server = http.createServer((req, res) => {
    if (req.method === "GET" && req.url === "/plans") {
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      res.end(RIVAL);
    } else {
      res.writeHead(404, { "content-type": "text/plain" }).end("not here");
    }
  });
  return new Promise((resolve) =>
    server.listen(0, "::1", () => resolve({ server, base: `http://[::1]:${server.address().port}` })),
  );
}

// The site, the engine, the AI model and the judge on 127.0.0.1; every request kept.
function serveSite(rival) {
  const seen = [];
  let base = "";
  return serve((req, res) => {
    let text = "";
    req.on("data", (chunk) => (text += chunk));
    req.on("end", () => {
      const json = (body) => {
        res.writeHead(200, { "content-type": "application/json" });
        res.end(JSON.stringify(body));
      };
      const body = req.method === "POST" ? JSON.parse(text) : null;
      seen.push({ path: req.url, body });
      if (req.method === "GET" && SITE[req.url]) {
        res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
        res.end(SITE[req.url]);
      } else if (req.method === "POST" && req.url === "/v1/responses") json(answer(base, rival, body));
      else if (req.method === "POST" && req.url === "/v1/chat/completions") {
        json({
          id: "chatcmpl-e2e",
          object: "chat.completion",
          choices: [{ index: 0, message: { role: "assistant", content: SUGGESTED }, finish_reason: "stop" }],
          usage: { prompt_tokens: 10, completion_tokens: 20 },
        });
      } else if (req.method === "POST" && req.url === "/judge") json(judged(body, rival));
      else res.writeHead(404, { "content-type": "text/plain" }).end("not here");
    });
  }).then((site) => {
    base = site.base;
    return { ...site, seen };
  });
}

const probeSection = By.id("report-probe");
const cluster = By.css("section[data-panel='cluster']");
const comparisons = By.css("section[data-panel='comparisons']");

// Saves the element's part of the window in both themes.
async function shoot(win, locator, name) {
  if (!shots) return;
  await gone(win, By.css(".toast")); // "Settings saved." would cover the panel
  for (const theme of ["light", "dark"]) {
    await setTheme(win, theme);
    await win.script("arguments[0].scrollIntoView({ block: 'start' });", await win.driver.findElement(locator));
    await screenshot(win, path.join(shots, `${name}-${theme}.png`));
  }
}

describe("the visibility tools in the window", () => {
  const home = new Home();
  let rival;
  let site;
  let win;

  before(async () => {
    rival = await serveRival();
    site = await serveSite(rival.base);
    // The engine, the model, the judge and the competitor refuse private addresses, as they do
    // for a user; the test build lets the suite name its loopback servers as outside services.
    process.env.TAVRO_MOX_TEST_TRUSTED_HOSTS = `${site.base},${rival.base}`;
    process.env.TAVRO_MOX_TEST_ENGINE_BASE = site.base;
    process.env.TAVRO_MOX_TEST_AI_BASE = site.base;
    win = await launch(exe, home);
  });
  after(async () => {
    const reports = win ? win.sanitizerReports() : [];
    await win?.close();
    for (const s of [site, rival]) s?.server.close();
    for (const name of ["TRUSTED_HOSTS", "ENGINE_BASE", "AI_BASE"]) delete process.env[`TAVRO_MOX_TEST_${name}`];
    home.remove();
    assert.deepEqual(reports, []);
  });

  it("asks the probe three ways, compares the competitor cited instead and schedules the probe", async () => {
    await createProject(win, { name: "Acme", site: site.base });

    await win.driver.actions().keyDown(Key.CONTROL).sendKeys(",").keyUp(Key.CONTROL).perform();
    await shown(win, dialog("Settings"));
    const provider = await shown(win, field("Settings", "Provider"));
    await win.script(
      "arguments[0].value = 'openai'; arguments[0].dispatchEvent(new Event('change', { bubbles: true }));",
      provider,
    );
    await typeInto(await win.driver.findElement(By.id("ai-key")), "sk-e2e-model");
    await typeInto(await win.driver.findElement(field("Settings", "Model")), "gpt-e2e");
    for (const [label, value] of [
      ["OpenAI API key", "sk-e2e-openai"],
      ["TypeSafe API key (Jev)", "ts-e2e"],
      ["TypeSafe endpoint", `${site.base}/judge`],
    ]) {
      await typeInto(await win.driver.findElement(field("Settings", label)), value);
    }
    // The run's one Secret Service may hold other engines' keys another suite saved: emptied, so
    // that ChatGPT is the one engine with a key.
    for (const label of ["Anthropic API key", "Perplexity API key", "Gemini API key"]) {
      await win.driver.findElement(field("Settings", label)).sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    }
    await win.script("arguments[0].click();", await win.driver.findElement(button(inDialog("Settings"), "Save")));
    await gone(win, dialog("Settings"));

    await audit(win, `${site.base}/pricing`);
    // The probe's question is the one the wordings, the cluster and the schedule take.
    const panel = await shown(win, probeSection, { within: 30000 });
    const question = await panel.findElement(By.id("probe-question"));
    await win.script("arguments[0].scrollIntoView({ block: 'center' });", question);
    await typeInto(question, QUESTION);

    // Other wordings suggested by the model: cleaned of numbering and quotes, the question left out.
    const wordings = await panel.findElement(By.css("[data-panel='cluster']"));
    await wordings.findElement(By.xpath(".//button[normalize-space()='Ask it several ways ▾']")).click();
    await wordings.findElement(By.xpath(".//button[normalize-space()='Suggest wordings']")).click();
    const area = await wordings.findElement(By.css("textarea"));
    await until("the suggested wordings", async () => (await area.getAttribute("value")) === WORDINGS.join("\n"));
    const asked = site.seen.find((s) => s.path === "/v1/chat/completions");
    assert.ok(JSON.stringify(asked.body).includes(`Question: ${QUESTION}`), "the model was given the question");

    // The three wordings probed: cited for the question, not for the others.
    await wordings.findElement(By.xpath(".//button[normalize-space()='Probe all wordings']")).click();
    const result = await shown(win, By.css("section[data-panel='cluster'] .result"), { within: 60000 });
    const text = await textOf(win, result);
    assert.match(
      text,
      /Cited in 1 of 3 answers across 3 wordings — Cited for some wordings, not others — it depends on how the question is asked\./,
    );
    const marks = await Promise.all(
      (await result.findElements(By.css(".wordings li"))).map((li) => textOf(win, li)),
    );
    assert.deepEqual(marks, [`1/1 ${QUESTION}`, `0/1 ${WORDINGS[0]}`, `0/1 ${WORDINGS[1]}`]);
    assert.match(text, /ChatGPT 1\/3/);
    assert.match(text, /Cited across wordings: \[::1\] · 2\/3 wordings/);
    assert.equal(site.seen.filter((s) => s.path === "/v1/responses").length, 3);
    // The cluster's answers are the page's probes too: the history shows them without a reload.
    const history = await until("the cluster's answers in the probe history", async () => {
      const rows = await win.driver.findElements(By.css("#probe-history li"));
      return rows.length === 3 ? rows : null;
    });
    const asked3 = await Promise.all(history.map((li) => textOf(win, li.findElement(By.css(".query")))));
    assert.deepEqual([...asked3].sort(), [QUESTION, ...WORDINGS].sort());

    // The competitor the engine cited instead, compared with the page for the wording it won.
    const why = await result.findElement(By.xpath(".//button[contains(normalize-space(), 'why them?')]"));
    assert.equal(await why.getAttribute("title"), `Compare your page with ${rival.base}/plans for this question`);
    await why.click();
    const card = await shown(win, By.css("section[data-panel='comparisons'] article.card"), { within: 60000 });
    const compared = await textOf(win, card);
    assert.match(compared, /\[::1\]\s+content gap\s+«How much is Acme\?»\s+you 1\.5 · them 3\.5/);
    assert.match(compared, /answers the question more completely \(3\.5\/4 against your 1\.5\/4\)/);
    assert.match(compared, /you don't say/);
    assert.match(compared, /passages? judged · 0 already covered · [\d,]+ tokens ≈ \$\d\.\d{4} · .+ · open their page/);
    assert.equal(await card.findElement(By.linkText("open their page")).getAttribute("href"), `${rival.base}/plans`);

    // The page probed with a wording the competitor wins: its answer's card compares them too,
    // and the new comparison comes first.
    await win.script("arguments[0].scrollIntoView({ block: 'center' });", question);
    await typeInto(question, WORDINGS[0]);
    await win.driver.findElement(By.id("probe-run")).click();
    const answerCard = await until(
      "the probe's answer",
      async () => {
        const [found] = await win.driver.findElements(By.css("#report-probe li.result[data-engine='chatgpt']"));
        return found && (await textOf(win, found)).includes("why them?") ? found : null;
      },
      { within: 60000 },
    );
    assert.match(await textOf(win, answerCard), /Cited instead:\s+\[::1\] why them\?/);
    const probeWhy = await answerCard.findElement(By.xpath(".//button[normalize-space()='why them?']"));
    assert.equal(await probeWhy.getAttribute("title"), `Compare your page with ${rival.base}/plans for this question`);
    await shoot(win, By.css("#report-probe .results"), "visibility-probe-cards");
    await probeWhy.click();
    const cards = await until(
      "the second comparison",
      async () => {
        const found = await win.driver.findElements(By.css("section[data-panel='comparisons'] article.card"));
        return found.length === 2 ? found : null;
      },
      { within: 60000 },
    );
    const newest = await textOf(win, cards[0]);
    assert.match(newest, /\[::1\]\s+content gap\s+«How much is Acme\?»/);
    assert.notEqual(await cards[0].getAttribute("data-gap-id"), await cards[1].getAttribute("data-gap-id"));
    const judged = site.seen.filter((s) => s.path === "/judge" && JSON.stringify(s.body).includes("competitor_passages"));
    assert.equal(judged.length, 2, "each comparison asked the judge about the competitor's passages");

    await shoot(win, cluster, "visibility-cluster");
    await shoot(win, comparisons, "visibility-comparisons");
    // The wordings panel open with its verdicts, and the comparisons, read by axe-core in both
    // themes.
    for (const theme of ["light", "dark"]) {
      await setTheme(win, theme);
      assert.deepEqual(await axeViolations(win), [], `the wordings panel in the ${theme} theme`);
    }

    // The comparison's points queued into the fix prompt, once, after the prompt's header.
    const queue = await cards[0].findElement(By.xpath(".//button[normalize-space()='Add to fix prompt']"));
    assert.equal(
      await queue.getAttribute("title"),
      "Queue a task that plans these points into your page and asks you for your own facts, instead of inventing them or copying theirs",
    );
    await win.script("arguments[0].scrollIntoView({ block: 'center' });", queue);
    await queue.click();
    await until("the queued comparison", async () => (await textOf(win, queue)) === "In fix prompt");
    const prompt = await win.driver.findElement(By.css("#report-fix textarea"));
    const queuedText = await prompt.getAttribute("value");
    assert.match(queuedText, /^You are an expert SEO & GEO/);
    assert.match(queuedText, /\n\n1\. Close the content gap on «[^»]+\/pricing» for the question «How much is Acme\?»\. An answer engine cited «http:\/\/\[::1\]:\d+\/plans» instead/);
    assert.match(queuedText, /\n   a\) \[not covered\] /);
    assert.match(await textOf(win, await win.driver.findElement(By.id("report-fix"))), /1 fix queued/);
    await queue.click();
    assert.equal(await prompt.getAttribute("value"), queuedText, "a comparison is queued once");

    // The probe repeated weekly (the interval offered first is the week). A new schedule is due
    // at once, and the window's timer runs what is due whenever it next comes round: it is made
    // last, so that the engine's requests counted above are the cluster's alone.
    await win.script("arguments[0].scrollIntoView({ block: 'center' });", question);
    await typeInto(question, QUESTION);
    const schedule = await panel.findElement(By.css("[data-panel='schedule']"));
    assert.equal(await schedule.findElement(By.css("select")).getAttribute("value"), "168");
    // What each run costs before it is started: the one engine chosen, and Jev twice (the page
    // against the question, the answer about the brand).
    assert.match(await textOf(win, schedule), /3 paid calls a run/);
    await schedule.findElement(By.xpath(".//button[normalize-space()='Schedule']")).click();
    await until("the schedule's note", async () =>
      (await textOf(win, schedule)).includes("Scheduled weekly — manage it under Monitors."),
    );
  });

  it("opens the stored comparison again after a relaunch", async () => {
    win = await relaunch(win, exe, home);
    await openNewestReport(win);
    const card = await shown(win, By.css("section[data-panel='comparisons'] article.card"), { within: 30000 });
    assert.match(await textOf(win, card), /\[::1\]\s+content gap\s+«How much is Acme\?»\s+you 1\.5 · them 3\.5/);
    // The cluster's result belonged to the earlier screen.
    assert.equal((await win.driver.findElements(By.css("section[data-panel='cluster'] .result"))).length, 0);
  });

  it("tracks a question suggested from the site's own headings", async () => {
    const crawlView = "//section[@aria-labelledby='crawl-heading']";
    await win.driver.findElement(navButton("Site crawl")).click();
    const seed = await shown(win, By.xpath(`${crawlView}//label[.//span[normalize-space()='Site URL']]//input`));
    await typeInto(seed, `${site.base}/`);
    await win.driver.findElement(button(crawlView, "Crawl")).click();
    const overview = await until(
      "the crawl's overview",
      async () => {
        const [found] = await win.driver.findElements(By.css("section#crawl-overview"));
        return found && (await textOf(win, found)).includes("2 pages crawled") ? found : null;
      },
      { within: 60000 },
    );

    const questions = await overview.findElement(By.css("section#questions-to-track"));
    const suggest = await questions.findElement(By.xpath(".//button[normalize-space()='Suggest questions']"));
    await win.script("arguments[0].scrollIntoView({ block: 'center' });", suggest);
    await suggest.click();
    // The rows come first, the engines with a key after them: the button says "Suggest again"
    // once both are read.
    const rows = await until("the suggested questions", async () => {
      const found = await questions.findElements(By.css("li label"));
      const again = await questions.findElements(By.xpath(".//button[normalize-space()='Suggest again']"));
      return found.length === 3 && again.length === 1 ? found : null;
    });
    const lines = (await Promise.all(rows.map((r) => textOf(win, r)))).map((l) => l.trim());
    // The question scheduled from the report is tracked already; nothing else is chosen, for
    // every tracked question is paid for each week.
    const tracked = lines.findIndex((l) => l.startsWith(QUESTION));
    assert.match(lines[tracked], /\/pricing\s+tracked/);
    assert.equal(await rows[tracked].findElement(By.css("input")).isEnabled(), false);
    for (const [i, line] of lines.entries()) {
      if (i !== tracked) assert.match(line, /\?\s+\/(pricing)?\s+90%$/);
    }
    const untracked = rows.filter((_, i) => i !== tracked);
    for (const row of untracked) assert.equal(await row.findElement(By.css("input")).isSelected(), false);
    const trackButton = await questions.findElement(By.xpath(".//button[starts-with(normalize-space(), 'Track ')]"));
    assert.equal(await trackButton.isEnabled(), false, "nothing to track before a question is ticked");

    // One ticked and tracked weekly on the one engine with a key; the button says what a run costs.
    await untracked[0].findElement(By.css("input")).click();
    assert.match(await textOf(win, questions), /1 probe a week/);
    assert.equal(await textOf(win, trackButton), "Track 1 weekly · 3 paid calls a run");
    await trackButton.click();
    await until("the tracking note", async () =>
      (await textOf(win, questions)).includes(
        "Tracking 1 question weekly on 1 engine — share of voice builds up under Trends.",
      ),
    );
    assert.match(await textOf(win, untracked[0]), /tracked$/);
    assert.equal(await untracked[0].findElement(By.css("input")).isEnabled(), false);
    assert.match(await textOf(win, untracked[1]), /90%$/);
  });
});
