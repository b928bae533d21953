// The in-app assistant's panel in the real window, driven through WebKitGTK's WebDriver: the
// framework's fixture application (TAVRO_MCP_FIXTURE names the executable, run as "--fixture
// --window --automation" under scripts/with-display) gets a loopback model server that speaks
// Anthropic Messages with its event stream (TAVRO_FIXTURE_MODEL_URL), and its page mounts the
// page runtime's assistant panel. A question gets a streamed answer after a call of the live read
// command; the destructive command asks for a confirmation, answered no and then yes; a turn is
// stopped in the middle; and the window is closed during a turn. Each time a turn ends early the
// model server sees its connection closed. With TAVRO_SCREENSHOT_DIR set, the panel is saved in
// both themes, with and without the confirmation. Exits non-zero on any failed assertion.

import assert from "node:assert/strict";
import { createServer } from "node:http";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { By } from "selenium-webdriver";
import { Home, Window, until } from "./harness.mjs";
import { screenshot } from "./page.mjs";

const exe = process.env.TAVRO_MCP_FIXTURE;
if (!exe) {
  console.error("assistant_panel_test: TAVRO_MCP_FIXTURE is not set");
  process.exit(2);
}
if (!process.env.DISPLAY) {
  console.error("assistant_panel_test: no DISPLAY (run it under scripts/with-display)");
  process.exit(2);
}
const shots = process.env.TAVRO_SCREENSHOT_DIR;

// ---- the model ------------------------------------------------------------------------------

const sse = (res, type, data) => res.write(`event: ${type}\ndata: ${JSON.stringify({ type, ...data })}\n\n`);

function startStream(res) {
  res.writeHead(200, { "content-type": "text/event-stream" });
  sse(res, "message_start", {
    message: { id: "m1", type: "message", role: "assistant", content: [], usage: { input_tokens: 10, output_tokens: 0 } },
  });
  sse(res, "content_block_start", { index: 0, content_block: { type: "text", text: "" } });
}
const piece = (res, text) => sse(res, "content_block_delta", { index: 0, delta: { type: "text_delta", text } });
function endStream(res) {
  sse(res, "content_block_stop", { index: 0 });
  sse(res, "message_delta", { delta: { stop_reason: "end_turn" }, usage: { output_tokens: 5 } });
  sse(res, "message_stop", {});
  res.end();
}

// Text in pieces, `gap` ms apart; with `held`, the pieces after the first wait for it.
async function streamText(res, pieces, gap, held = null) {
  startStream(res);
  for (const [i, p] of pieces.entries()) {
    piece(res, p);
    if (i === 0 && held) await held;
    await sleep(gap);
  }
  endStream(res);
}

function toolUse(res, id, name, input) {
  res.writeHead(200, { "content-type": "application/json" });
  res.end(
    JSON.stringify({
      id: "m0",
      type: "message",
      role: "assistant",
      stop_reason: "tool_use",
      content: [{ type: "tool_use", id, name, input }],
      usage: { input_tokens: 7, output_tokens: 3 },
    }),
  );
}

const blocks = (message) =>
  typeof message.content === "string" ? [{ type: "text", text: message.content }] : message.content;
const textOfBlock = (b) =>
  typeof b.content === "string" ? b.content : (b.content ?? []).map((c) => c.text ?? "").join("");

// What the model saw: every tool result by its call's id, and the endless streams it began and
// those that ended because the other side went away. The answer after the search holds its pieces after the
// first until the suite has seen that piece drawn (`releaseSearch`).
const toolResults = new Map();
let releaseSearch;
const searchReleased = new Promise((resolve) => (releaseSearch = resolve));
const startedStreams = [];
const endedStreams = [];
let deletes = 0;

const model = createServer((req, res) => {
  let body = "";
  req.setEncoding("utf8");
  req.on("data", (c) => (body += c));
  req.on("end", () => {
    const request = JSON.parse(body);
    const last = request.messages[request.messages.length - 1];
    const result = blocks(last).find((b) => b.type === "tool_result");
    if (result) {
      toolResults.set(result.tool_use_id, { text: textOfBlock(result) });
      const answers = {
        search: ["The garden note ", "is called ", "Garden."],
        "delete-1": ["I did not delete it."],
        "delete-2": ["Deleted the garden note."],
      };
      const held = result.tool_use_id === "search" ? searchReleased : null;
      void streamText(res, answers[result.tool_use_id] ?? ["?"], 400, held);
      return;
    }
    const question = blocks(last).map((b) => b.text ?? "").join("").toLowerCase();
    if (question.includes("delete")) {
      toolUse(res, `delete-${++deletes}`, "delete_note", { id: 2 });
    } else if (question.includes("garden")) {
      toolUse(res, "search", "search_notes", { query: "Gar" });
    } else if (question.includes("story")) {
      // Never ends on its own: a piece every 150 ms until the connection goes.
      startStream(res);
      startedStreams.push(question);
      let n = 0;
      const timer = setInterval(() => piece(res, `word${++n} `), 150);
      res.on("close", () => {
        clearInterval(timer);
        endedStreams.push(question);
      });
    } else {
      void streamText(res, ["Ask me about the notes."], 10);
    }
  });
});
await new Promise((resolve) => model.listen(0, "127.0.0.1", resolve));
process.env.TAVRO_FIXTURE_MODEL_URL = `http://127.0.0.1:${model.address().port}`;

// ---- the window -----------------------------------------------------------------------------

const input = By.css(".tavro-assistant-input");
const send = By.css(".tavro-assistant-send");
const stop = By.css(".tavro-assistant-stop");
const dialog = By.css(".tavro-confirm[role='alertdialog']");

const itemTexts = (win, kind) =>
  win.script(
    `return [...document.querySelectorAll(".tavro-assistant-items > ." + arguments[0])].map((e) => e.textContent);`,
    kind,
  );
const lastAnswer = async (win) => {
  const found = await win.script(
    `const all = document.querySelectorAll(".tavro-assistant-answer");
     const last = all[all.length - 1];
     return last ? { text: last.textContent, streaming: last.classList.contains("streaming") } : null;`,
  );
  return found ?? { text: "", streaming: false };
};
const busy = (win) => win.script(`return document.getElementById("assistant").hasAttribute("data-busy");`);

// Waits for the turn to end with `text` as its final answer.
const answered = (win, what, text) =>
  until(what, async () => {
    const a = await lastAnswer(win);
    return !a.streaming && a.text === text && !(await busy(win));
  });

async function ask(win, text) {
  const box = await win.driver.findElement(input);
  await box.sendKeys(text);
  await win.driver.findElement(send).click();
}

async function answerConfirmation(win, yes) {
  const card = await until("the confirmation", async () => {
    const [found] = await win.driver.findElements(dialog);
    return found && (await found.isDisplayed()) ? found : null;
  });
  const message = await card.findElement(By.css(".tavro-confirm-message")).getText();
  assert.match(message, /Deletes a note for good\./);
  assert.match(message, /\n  "id": 2\n/, "the arguments as indented JSON");
  await card.findElement(By.css(yes ? "button.primary" : "button:not(.primary)")).click();
  await until("the confirmation to close", async () => (await win.driver.findElements(dialog)).length === 0);
}

async function shoot(win, name) {
  if (!shots) return;
  for (const theme of ["light", "dark"]) {
    await win.script(`document.documentElement.dataset.theme = arguments[0]; document.activeElement?.blur();`, theme);
    await screenshot(win, path.join(shots, `assistant-${name}-${theme}.png`));
  }
}

const home = new Home();
let win;
let failed = false;
try {
  win = await Window.launch(exe, home, { args: ["--fixture", "--window", "--automation"] });
  await until("the assistant panel", () => win.script(`return !!document.querySelector(".tavro-assistant-input");`));
  assert.equal(await win.driver.findElement(stop).isEnabled(), false, "nothing to stop yet");

  // A question: the live read runs as a tool, and the answer streams in before it is final.
  await ask(win, "What is in the garden note?");
  const partial = await until("streamed text", async () => {
    const a = await lastAnswer(win);
    return a.streaming && a.text.startsWith("The garden note") ? a : null;
  });
  assert.notEqual(partial.text, "The garden note is called Garden.");
  releaseSearch();
  await answered(win, "the final answer", "The garden note is called Garden.");
  assert.deepEqual(JSON.parse(toolResults.get("search").text), ["Garden"]);
  assert.deepEqual(await itemTexts(win, "tavro-assistant-tool"), ["search notes · ok"]);

  // The destructive command waits for the user: no, then yes.
  await ask(win, "Delete the garden note.");
  await answerConfirmation(win, false);
  await answered(win, "the answer after no", "I did not delete it.");
  assert.equal(
    toolResults.get("delete-1").text,
    "The user didn't confirm `delete_note`, so it did not run.",
  );
  await ask(win, "Yes, delete it.");
  await until("the confirmation", async () => (await win.driver.findElements(dialog)).length === 1);
  await shoot(win, "confirm");
  await answerConfirmation(win, true);
  await answered(win, "the answer after yes", "Deleted the garden note.");
  assert.equal(toolResults.get("delete-2").text, "null", "the command ran and answered nothing");
  assert.deepEqual(await itemTexts(win, "tavro-assistant-tool"), ["search notes · ok", "delete note · ok"]);
  await shoot(win, "conversation");

  // A turn stopped in the middle: the panel says so and the model's stream is dropped.
  await ask(win, "Tell me a story.");
  await until("the story to stream", async () => (await lastAnswer(win)).text.startsWith("word1"));
  assert.equal(await busy(win), true);
  await win.driver.findElement(stop).click();
  await until("the stopped notice", async () => (await itemTexts(win, "tavro-assistant-stopped")).length === 1);
  assert.equal(await busy(win), false);
  await until("the model to see the stream closed", () => endedStreams.length === 1);
  assert.equal(await win.driver.findElement(stop).isEnabled(), false);

  // The window closed during a turn: the turn ends with it, and so does the application.
  // The first story's answer stays in the panel and starts with the same words: the second is
  // streaming once the model has begun it and the panel's last answer streams.
  await ask(win, "Another story, please.");
  await until("the second story to stream", async () => {
    const a = await lastAnswer(win);
    return startedStreams.length === 2 && a.streaming && a.text.startsWith("word1");
  });
  // WebDriver's close asks the web view to close, as the window's close button does; the
  // driver may not answer once the application has gone.
  await Promise.race([win.driver.close().catch(() => {}), sleep(5000)]);
  assert.deepEqual(await win.exitStatus({ within: 30000 }), { code: 0 });
  await until("the model to see the second stream closed", () => endedStreams.length === 2);
  assert.deepEqual(win.sanitizerReports(), []);
} catch (e) {
  failed = true;
  console.error(e);
  if (win) console.error(win.output());
} finally {
  releaseSearch();
  if (win) await win.close();
  model.closeAllConnections();
  await new Promise((resolve) => model.close(resolve));
  home.remove();
}

if (failed) process.exit(1);
console.log("assistant_panel_test: ok");
