// The AI fix agent end to end in the real window: a page audited on loopback, two of its failed
// checks queued as fix prompts, the prompts run with AI against a loopback model speaking the
// chat-completions tool-call form, and the two writes the model asks for decided in the approval
// dialog, one approved and one declined, so that exactly one file of the project's real code
// folder changes. The test tree's executable, and only it, takes TAVRO_MOX_TEST_AI_BASE as the
// address in every AI provider's place. The approval dialog is left as a screenshot in both
// themes.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { executable, Home, until } from "./harness.mjs";
import { serve } from "./sites.mjs";
import {
  audit,
  button,
  createProject,
  dialog,
  field,
  gone,
  inDialog,
  launch,
  reportSection,
  screenshot,
  setThemeBehindDialog,
  shown,
  textOf,
  typeInto,
} from "./page.mjs";

const exe = executable("fixes_test");
const shots = process.env.TAVRO_SCREENSHOT_DIR;

// A page with no description and no canonical: checks that fail, each with its fix prompt.
const PAGE = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Compost</title></head>
<body><main><h1>Compost</h1><p>Turn the heap every two weeks.</p></main></body></html>`;

const OLD_INDEX = "<!doctype html>\n<title>Compost</title>\n";
const NEW_INDEX =
  '<!doctype html>\n<title>Compost</title>\n<meta name="description" content="How to turn a compost heap.">\n';
const OLD_ABOUT = "<!doctype html>\n<title>About</title>\n";
const AI_KEY = "sk-e2e-fixes-0a7c93";

const serveSite = () =>
  serve((req, res) => {
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end(PAGE);
  });

const completion = (message, finish) => ({
  id: "chatcmpl-e2e",
  object: "chat.completion",
  choices: [{ index: 0, message, finish_reason: finish }],
  usage: { prompt_tokens: 10, completion_tokens: 5 },
});
const writeCall = (id, file, content) =>
  completion(
    {
      role: "assistant",
      content: null,
      tool_calls: [
        { id, type: "function", function: { name: "write_file", arguments: JSON.stringify({ path: file, content }) } },
      ],
    },
    "tool_calls",
  );

// The model: asks to write index.html, then about.html, then answers; it keeps every request.
function serveModel() {
  const seen = [];
  const replies = [
    writeCall("call_1", "index.html", NEW_INDEX),
    writeCall("call_2", "about.html", "<!doctype html>\n<title>Hacked</title>\n"),
    completion({ role: "assistant", content: "Added the description to index.html; about.html was left alone." }, "stop"),
  ];
  return serve((req, res) => {
    let text = "";
    req.on("data", (chunk) => (text += chunk));
    req.on("end", () => {
      if (req.method !== "POST" || req.url !== "/v1/chat/completions") {
        res.writeHead(404).end();
        return;
      }
      seen.push({ authorization: req.headers.authorization, body: JSON.parse(text) });
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify(replies[Math.min(seen.length - 1, replies.length - 1)]));
    });
  }).then((model) => ({ ...model, seen }));
}

const approval = dialog("Approve file write");

// Waits for the approval dialog of `file` and returns its text.
async function approvalOf(win, file) {
  return until(`the approval of ${file}`, async () => {
    const [d] = await win.driver.findElements(approval);
    if (!d || !(await d.isDisplayed())) return null;
    const text = await textOf(win, d);
    return text.includes(`write ${file} (`) ? text : null;
  }, { within: 30000 });
}

describe("the AI fix agent in the window", () => {
  const home = new Home();
  let site;
  let model;
  let win;
  let checkout;

  before(async () => {
    [site, model] = await Promise.all([serveSite(), serveModel()]);
    // The provider's requests refuse private addresses, as they do for a user: the test build
    // takes the loopback model in every provider's place and trusts its address.
    process.env.TAVRO_MOX_TEST_AI_BASE = model.base;
    process.env.TAVRO_MOX_TEST_TRUSTED_HOSTS = model.base;
    checkout = path.join(home.root, "checkout");
    fs.mkdirSync(checkout);
    fs.writeFileSync(path.join(checkout, "index.html"), OLD_INDEX, { mode: 0o640 });
    fs.writeFileSync(path.join(checkout, "about.html"), OLD_ABOUT);
    win = await launch(exe, home);
  });
  after(async () => {
    await win?.close();
    const reports = win ? win.sanitizerReports() : [];
    for (const s of [site, model]) s?.server.close();
    delete process.env.TAVRO_MOX_TEST_AI_BASE;
    delete process.env.TAVRO_MOX_TEST_TRUSTED_HOSTS;
    home.remove();
    assert.deepEqual(reports, []);
  });

  it("runs two queued fixes with AI and writes only the approved file", async () => {
    await createProject(win, { name: "Compost Co", site: site.base, localPath: checkout });

    // The AI provider, its key and model typed into the settings; writes are confirmed (the default).
    await win.driver.actions().keyDown(Key.CONTROL).sendKeys(",").keyUp(Key.CONTROL).perform();
    await shown(win, dialog("Settings"));
    const provider = await shown(win, field("Settings", "Provider"));
    await win.script(
      "arguments[0].value = 'openai'; arguments[0].dispatchEvent(new Event('change', { bubbles: true }));",
      provider,
    );
    await typeInto(await win.driver.findElement(By.id("ai-key")), AI_KEY);
    await typeInto(await win.driver.findElement(field("Settings", "Model")), "gpt-e2e");
    const confirm = await win.driver.findElement(
      By.xpath(`${inDialog("Settings")}//label[.//span[starts-with(normalize-space(), 'Ask before the AI writes files')]]//input`),
    );
    assert.equal(await confirm.isSelected(), true, "writes are confirmed by default");
    await win.driver.findElement(button(inDialog("Settings"), "Save")).click();
    await gone(win, dialog("Settings"));

    await audit(win, `${site.base}/compost`);
    const checks = await shown(win, reportSection("report-checks"));
    const fixes = await until("two fixable checks", async () => {
      const found = await checks.findElements(By.css("button.check"));
      return found.length >= 2 ? found : null;
    });
    for (const check of fixes.slice(0, 2)) {
      await win.script("arguments[0].scrollIntoView({ block: 'center' });", check);
      await check.click();
    }
    const fixPanel = await shown(win, reportSection("report-fix"));
    const prompt = await win.script("return document.querySelector('#report-fix textarea').value;");
    assert.match(prompt, /^1\. /m);
    assert.match(prompt, /^2\. /m);
    assert.match(await textOf(win, fixPanel), /2 fixes queued/);

    const run = await fixPanel.findElement(By.xpath(".//button[normalize-space()='Run with AI']"));
    await win.script("arguments[0].scrollIntoView({ block: 'center' });", run);
    await run.click();

    // The first write: the path the sandbox formed and the whole new content; approved.
    const first = await approvalOf(win, "index.html");
    assert.match(first, new RegExp(`The AI wants to write index\\.html \\(${Buffer.byteLength(NEW_INDEX)} bytes\\)`));
    assert.ok(first.includes('<meta name="description" content="How to turn a compost heap.">'), first);
    assert.equal(fs.readFileSync(path.join(checkout, "index.html"), "utf8"), OLD_INDEX, "nothing written before the answer");
    if (shots) {
      for (const theme of ["light", "dark"]) {
        await setThemeBehindDialog(win, theme);
        await screenshot(win, path.join(shots, `fix-approval-${theme}.png`));
      }
    }
    await win.driver.findElement(button(inDialog("Approve file write"), "Approve write")).click();

    // The second write: declined.
    await approvalOf(win, "about.html");
    await win.driver.findElement(button(inDialog("Approve file write"), "Decline")).click();
    await gone(win, approval);

    const activity = await shown(win, By.id("report-fix-activity"));
    await until("the model's answer", async () =>
      (await textOf(win, activity)).includes("Added the description to index.html; about.html was left alone."),
    { within: 30000 });
    await until("the run to end", async () =>
      (await fixPanel.findElement(By.xpath(".//button[normalize-space()='Run with AI']"))).isEnabled(),
    );

    // On disk: the approved file changed (mode kept), the declined one untouched.
    assert.equal(fs.readFileSync(path.join(checkout, "index.html"), "utf8"), NEW_INDEX);
    assert.equal(fs.statSync(path.join(checkout, "index.html")).mode & 0o777, 0o640);
    assert.equal(fs.readFileSync(path.join(checkout, "about.html"), "utf8"), OLD_ABOUT);
    assert.deepEqual(fs.readdirSync(checkout).sort(), ["about.html", "index.html"], "no file left behind");

    // The model was asked three times with the user's key; it learnt what became of each write.
    assert.equal(model.seen.length, 3);
    assert.ok(model.seen.every((s) => s.authorization === `Bearer ${AI_KEY}`));
    assert.equal(model.seen[0].body.model, "gpt-e2e");
    assert.ok(model.seen[0].body.messages.some((m) => m.role === "user" && m.content.includes("1. ")));
    const toolReplies = model.seen[2].body.messages.filter((m) => m.role === "tool").map((m) => m.content);
    assert.match(toolReplies[0], /^Wrote \d+ bytes to index\.html/);
    assert.match(toolReplies[1], /WRITE DECLINED by the user for about\.html\.$/);
    // The key is in no line the window showed.
    assert.ok(!(await textOf(win, activity)).includes(AI_KEY));
  });
});
