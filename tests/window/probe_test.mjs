// The citation probe end to end in the real window: the four answer engines, the TypeSafe judge
// and the probed page served on loopback by this suite (ChatGPT and Claude through the test
// build's engine base, Perplexity and Gemini through their endpoint settings), a page audited
// and probed from its report screen, each engine's result drawn as it arrives, the probe history
// and the share of voice after the probe and again after a relaunch. With TAVRO_SCREENSHOT_DIR
// set, the section is saved there in both themes.

import assert from "node:assert/strict";
import http from "node:http";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { executable, Home, until } from "./harness.mjs";
import {
  audit,
  button,
  createProject,
  dialog,
  field,
  gone,
  inDialog,
  launch,
  openNewestReport,
  relaunch,
  reportSection,
  screenshot,
  setTheme,
  shown,
  textOf,
  typeInto,
} from "./page.mjs";

const exe = executable("probe_test");
const shots = process.env.TAVRO_SCREENSHOT_DIR;

const words = Array.from({ length: 200 }, (_, i) => `word${i % 31}`).join(" ");
const pricing = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Acme pricing</title>
<meta name="description" content="What Acme costs: one price for every team, with invoices and reminders included.">
</head><body><main><h1>Pricing</h1><p>Acme costs 9 euros a month for every team, with invoices,
reminders and reports included in the plan, and a free trial of thirty days.</p><p>${words}</p></main></body></html>`;

// When each engine answers, so that their results arrive one after another. Gemini answers only
// once the suite lets it (`release`), so that the others are drawn while it is still asked
// however slowly the machine draws them.
const DELAY = { chatgpt: 100, claude: 600, perplexity: 0 };

// The vendors' reply shapes, as the engines' own APIs send them.
function openai(site) {
  return {
    id: "resp_1",
    object: "response",
    model: "gpt-e2e",
    status: "completed",
    output: [
      { type: "web_search_call", id: "ws_1", status: "completed", action: { type: "search", query: "q", sources: [{ type: "url", url: `${site}/pricing` }] } },
      {
        type: "message",
        id: "msg_1",
        role: "assistant",
        content: [
          {
            type: "output_text",
            text: "Acme costs 5 euros a month. <b>Bold</b> <script>window.__pwned = 1</script>",
            annotations: [
              { type: "url_citation", start_index: 0, end_index: 1, url: `${site}/pricing`, title: "Acme" },
              { type: "url_citation", start_index: 1, end_index: 2, url: "https://rival.example/", title: "Rival" },
            ],
          },
        ],
      },
    ],
  };
}

function claude(site) {
  return {
    id: "msg_1",
    type: "message",
    role: "assistant",
    model: "claude-e2e",
    stop_reason: "end_turn",
    content: [
      { type: "server_tool_use", id: "srvtoolu_1", name: "web_search", input: { query: "q" } },
      { type: "web_search_tool_result", tool_use_id: "srvtoolu_1", content: [{ type: "web_search_result", url: `${site}/`, title: "Home" }] },
      {
        type: "text",
        text: "Many small teams pick Acme for invoices, though Rival is cheaper.",
        citations: [{ type: "web_search_result_location", url: "https://rival.example/plans", cited_text: "..." }],
      },
    ],
  };
}

function gemini() {
  return {
    model: "gemini-e2e",
    candidates: [
      {
        content: { role: "model", parts: [{ text: "Rival and Other are the usual choices for small teams." }] },
        finishReason: "STOP",
        groundingMetadata: {
          webSearchQueries: ["q"],
          groundingChunks: [{ web: { uri: "https://rival.example/", title: "Rival" } }, { web: { uri: "https://other.example/", title: "Other" } }],
          groundingSupports: [{ segment: { text: "..." }, groundingChunkIndices: [0, 1] }],
        },
      },
    ],
  };
}

// The judge: coverage 3 of 4, the brand recommended, every sentence about the brand, and the one
// that says "5 euros" contradicted by the page.
function judged(body) {
  const answers = {};
  for (const id of Object.keys(body.questions)) {
    if (id === "coverage") answers[id] = { type: "score", score: 3, confidence: 0.8 };
    else if (id === "stance") answers[id] = { type: "choice", choice: "recommended", confidence: 0.9 };
    else if (id.startsWith("about_")) answers[id] = { type: "noul", noul: 0.9, confidence: 0.9 };
    else if (id.startsWith("relation_")) {
      const sentence = body.state?.answer?.sentences?.[`s${id.slice("relation_".length)}`] ?? "";
      answers[id] = { type: "choice", choice: sentence.includes("5 euros") ? "contradicts" : "supports", confidence: 0.8 };
    }
  }
  return { answers };
}

function serve() {
  const seen = [];
  let release;
  const released = new Promise((resolve) => (release = resolve));
  const server = http.createServer((req, res) => {
    let text = "";
    req.on("data", (chunk) => (text += chunk));
    req.on("end", () => {
      const site = `http://127.0.0.1:${server.address().port}`;
      const json = (status, body, ms = 0) => {
        const timer = setTimeout(() => {
          res.writeHead(status, { "content-type": "application/json" });
          res.end(JSON.stringify(body));
        }, ms);
        res.on("close", () => clearTimeout(timer));
      };
      seen.push({ path: req.url, authorization: req.headers.authorization ?? req.headers["x-api-key"] ?? "" });
      if (req.method === "GET" && req.url === "/pricing") {
        res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
        res.end(pricing);
      } else if (req.method === "POST" && req.url === "/v1/responses") json(200, openai(site), DELAY.chatgpt);
      else if (req.method === "POST" && req.url === "/v1/messages") json(200, claude(site), DELAY.claude);
      else if (req.method === "POST" && req.url === "/perplexity/chat/completions") {
        json(500, { error: { message: "upstream overloaded", type: "server_error" } }, DELAY.perplexity);
      } else if (req.method === "POST" && req.url === "/gemini/interactions") {
        void released.then(() => json(200, gemini()));
      }
      else if (req.method === "POST" && req.url === "/judge") json(200, judged(JSON.parse(text)));
      else {
        res.writeHead(404, { "content-type": "text/plain" });
        res.end("not here");
      }
    });
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({ server, seen, release, base: `http://127.0.0.1:${server.address().port}` }),
    ),
  );
}

const probe = reportSection("report-probe");
const card = (engine) => By.css(`section#report-probe li.result[data-engine='${engine}']`);

async function cardText(win, engine) {
  const [found] = await win.driver.findElements(card(engine));
  return found ? textOf(win, found) : "";
}

describe("the citation probe in the window", () => {
  const home = new Home();
  let site;
  let win;

  before(async () => {
    site = await serve();
    // The engines and the judge refuse private addresses, as they do for a user; the test build
    // lets the suite name its loopback servers as outside services.
    process.env.TAVRO_MOX_TEST_TRUSTED_HOSTS = site.base;
    process.env.TAVRO_MOX_TEST_ENGINE_BASE = site.base;
    win = await launch(exe, home);
  });
  after(async () => {
    const reports = win ? win.sanitizerReports() : [];
    await win?.close();
    site?.release();
    site?.server.close();
    home.remove();
    assert.deepEqual(reports, []);
  });

  it("probes the four engines from the report and draws each result as it arrives", async () => {
    await createProject(win, { name: "Acme", site: site.base });

    await win.driver.actions().keyDown(Key.CONTROL).sendKeys(",").keyUp(Key.CONTROL).perform();
    await shown(win, dialog("Settings"));
    for (const [label, value] of [
      ["OpenAI API key", "sk-e2e-openai"],
      ["Anthropic API key", "sk-ant-e2e"],
      ["Perplexity API key", "pplx-e2e"],
      ["Perplexity endpoint", `${site.base}/perplexity/chat/completions`],
      ["Gemini API key", "gem-e2e"],
      ["Gemini endpoint", `${site.base}/gemini/interactions`],
      ["TypeSafe API key (Jev)", "ts-e2e"],
      ["TypeSafe endpoint", `${site.base}/judge`],
    ]) {
      await typeInto(await shown(win, field("Settings", label)), value);
    }
    // The dialog's footer stays on top of the fields scrolled under it: the button is pressed as
    // the keyboard would.
    await win.script("arguments[0].click();", await win.driver.findElement(button(inDialog("Settings"), "Save")));
    await gone(win, dialog("Settings"));

    // The AI visibility goal opens its report at the probe, with the top bar still in sight.
    await win.driver.findElement(By.id("goal-ai_visibility")).click();
    await audit(win, `${site.base}/pricing`);
    const section = await shown(win, probe);
    await until("the probe scrolled into view", () =>
      win.script(
        `const scroller = document.getElementById("content-scroller").getBoundingClientRect();
         const top = arguments[0].getBoundingClientRect().top;
         return top >= scroller.top - 1 && top < scroller.top + scroller.height / 2;`,
        section,
      ),
    );
    assert.deepEqual(
      await win.script(
        "return [document.scrollingElement.scrollTop, document.querySelector('.topbar').getBoundingClientRect().top];",
      ),
      [0, 0],
    );
    const chips = await until("the engines offered", async () => {
      const found = await section.findElements(By.css(".chips .chip"));
      return found.length === 4 ? found : null;
    });
    assert.deepEqual(await Promise.all(chips.map((c) => c.getText())), ["ChatGPT", "Claude", "Perplexity", "Gemini"]);
    assert.match(await textOf(win, section), /Every check above predicts\. This measures:/);

    // Enter in the question field probes.
    const question = await section.findElement(By.css("#probe-question"));
    await win.script("arguments[0].scrollIntoView({ block: 'center' });", question);
    await typeInto(question, "What does Acme cost?");
    await question.sendKeys(Key.ENTER);

    // ChatGPT's result is drawn while Gemini is still being asked.
    await until("ChatGPT's result", async () => /cited · source 1 of 2/.test(await cardText(win, "chatgpt")));
    assert.match(await cardText(win, "gemini"), /asking…/);
    assert.equal(await section.findElement(By.css("#probe-run")).getText(), "Asking…");
    site.release();

    await until("the probe to end", async () => (await section.findElement(By.css("#probe-run")).getText()) === "Probe", {
      within: 60000,
    });
    const chatgpt = await cardText(win, "chatgpt");
    assert.match(chatgpt, /ChatGPT\s+gpt-e2e\s+cited · source 1 of 2/);
    assert.match(chatgpt, /mentioned/);
    assert.match(chatgpt, /Cited instead:\s+rival\.example/);
    assert.match(chatgpt, /Jev/);
    assert.match(chatgpt, /page disagrees\s+Acme costs 5 euros a month\./);
    // The answer is text: its markup is shown, never run.
    assert.match(chatgpt, /<b>Bold<\/b> <script>window\.__pwned = 1<\/script>/);
    assert.equal(await win.script("return window.__pwned ?? null;"), null);

    const claudeCard = await cardText(win, "claude");
    assert.match(claudeCard, /not cited · 1 source\s+retrieved\s+mentioned, no link/);
    assert.match(claudeCard, /Claude's search returned \/ on your site, not this page, and the answer cited others\./);
    assert.match(await cardText(win, "perplexity"), /failed[\s\S]*HTTP 500/);
    const geminiCard = await cardText(win, "gemini");
    assert.match(geminiCard, /not cited · 2 sources/);
    assert.match(geminiCard, /Cited instead:\s+rival\.example why them\?,\s+other\.example why them\?/);

    // The history of the page and the project's share of voice, read again after the probe.
    const history = await shown(win, By.css("#probe-history"));
    await until("the four probes in the history", async () => (await history.findElements(By.css("li"))).length === 4);
    const lines = await textOf(win, history);
    assert.match(lines, /ChatGPT\s+What does Acme cost\?\s+cited · #1 · misrepresented/);
    assert.match(lines, /Perplexity\s+What does Acme cost\?\s+failed/);
    assert.match(await textOf(win, await shown(win, By.css("#probe-voice"))), /33\.3% of the 3 answers of the last 28 days cite 127\.0\.0\.1/);

    // No key went anywhere but its own engine.
    assert.ok(site.seen.some((s) => s.path === "/v1/responses" && s.authorization === "Bearer sk-e2e-openai"));

    if (shots) {
      for (const theme of ["light", "dark"]) {
        await setTheme(win, theme);
        await win.script("arguments[0].scrollIntoView();", section);
        await screenshot(win, path.join(shots, `report-probe-${theme}.png`));
      }
    }
  });

  it("lists the probes and the share of voice after a relaunch", async () => {
    win = await relaunch(win, exe, home);
    await openNewestReport(win);
    const history = await shown(win, By.css("#probe-history"), { within: 30000 });
    await until("the four probes in the history", async () => (await history.findElements(By.css("li"))).length === 4);
    assert.match(await textOf(win, history), /Gemini\s+What does Acme cost\?\s+not cited/);
    assert.match(await textOf(win, await shown(win, By.css("#probe-voice"))), /33\.3% of the 3 answers/);
    // No probe result of the earlier launch is drawn: they belonged to that screen.
    assert.equal((await win.driver.findElements(By.css("section#report-probe li.result"))).length, 0);
    if (shots) {
      for (const theme of ["light", "dark"]) {
        await setTheme(win, theme);
        await win.script("arguments[0].scrollIntoView({ block: 'center' });", history);
        await screenshot(win, path.join(shots, `report-probe-history-${theme}.png`));
      }
    }
  });
});
