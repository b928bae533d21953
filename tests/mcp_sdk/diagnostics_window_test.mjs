// The diagnostics report saved from the framework's fixture application in its real window
// (TAVRO_MCP_FIXTURE names the executable, run as "--fixture --window --automation" under
// WebKitGTK's WebDriver with the window suites' client and private home, tests/window). The
// fixture turns diagnostics on, so its window has Help ▸ "Save Diagnostics…" and grants its page
// the diagnostics routes. The page first reports errors that carry secrets of every form the
// log's redaction knows and the home folder (they reach the log as well as the page's error
// list); the report is then saved through the native save dialog, answered on the display as a
// user does, from the Help menu in the light and the dark theme, and from the page's
// "/__diagnostics/save", whose reply is the file's path. The file is 0600, holds the report's sections, none of the secrets and no home
// folder, and its folder was revealed through the desktop's opener (the private home's
// recorder); the page's "/__diagnostics/text" is as clean. The dialog is left as a screenshot of the display in each theme.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { after, before, describe, it } from "node:test";
import { deflateSync, crc32 } from "node:zlib";
import { Home, Window, until } from "../window/harness.mjs";
import { answerSaveDialog, pageOperation, typeOnDisplay } from "../window/page.mjs";

const exe = process.env.TAVRO_MCP_FIXTURE;
if (!exe) {
  console.error("diagnostics_window_test: TAVRO_MCP_FIXTURE is not set");
  process.exit(2);
}
const shots = process.env.TAVRO_SCREENSHOT_DIR;
const DIALOG = "Save Diagnostics";

// Each secret's value is what must not reach the file; the text around it is what the redaction
// recognises it by.
const SECRETS = [
  ["a signed URL", "https://cdn.example.com/r.pdf?X-Amz-Expires=60&X-Amz-Signature=", "SIGNEDvalue0001"],
  ["an authorization header", "request failed: Authorization: Basic ", "QXV0aHZhbHVlMDAwMg"],
  ["a bearer token", "fetch refused with Bearer ", "BEARERvalue0003"],
  ["an API key", "config api_key=", "APIKEYvalue0004"],
  ["a password", "login failed password: ", "PASSvalue0005"],
  ["a named token", "refresh_token=", "TOKENvalue0006"],
  ["a password in a URL", "https://mox:", "URLPASSvalue0007"],
  ["a scoped secret key", "key sk-ant-", "ANTHROPICvalue0008xyz"],
  ["a plain secret key", "key sk-", "PLAINvalue0009abcdefghijklmnopqrstuvw"],
  ["a key parameter", "https://maps.example.com/api?key=", "GKEYvalue0010"],
  ["an OAuth code", "http://127.0.0.1:8080/callback?code=", "OAUTHvalue0011"],
  ["a cookie", "sent Cookie: session=", "COOKIEvalue0012"],
];
// What follows the value in the message (the URL password needs its "@host").
const tailOf = (label) => (label === "a password in a URL" ? "@example.com/ in the page" : " in the page");

const SECTIONS = [
  "## App",
  "## System",
  "## Connection",
  "## Outbox",
  "## Updates",
  "## Windows",
  "## The page",
  "## Log (the last 300 lines)",
];

// The text of a MessagePack string (the route's reply).
function messagePackString(bytes) {
  const tag = bytes[0];
  const [at, length] =
    tag >= 0xa0 && tag <= 0xbf ? [1, tag & 0x1f]
    : tag === 0xd9 ? [2, bytes[1]]
    : tag === 0xda ? [3, bytes.readUInt16BE(1)]
    : tag === 0xdb ? [5, bytes.readUInt32BE(1)]
    : [0, -1];
  assert.ok(length >= 0, `a MessagePack string, not 0x${tag?.toString(16)}`);
  return bytes.subarray(at, at + length).toString("utf8");
}

const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();

// The display as a PNG: the root window from xwd (ZPixmap, 24 or 32 bits a pixel), its pixels
// taken through the header's masks, written as 8-bit RGB.
function screenOfDisplay(file) {
  const xwd = execFileSync("xwd", ["-root", "-silent"], { maxBuffer: 64 << 20 });
  const field = (i) => xwd.readUInt32BE(i * 4);
  const [headerSize, width, height] = [field(0), field(4), field(5)];
  const [lsbFirst, bitsPerPixel, bytesPerLine] = [field(7) === 0, field(11), field(12)];
  const masks = [field(14), field(15), field(16)];
  const pixels = headerSize + field(19) * 12;
  const bytes = bitsPerPixel / 8;
  const shift = (mask) => Math.clz32(1) - Math.clz32(mask & -mask);
  const rows = Buffer.alloc(height * (width * 3 + 1));
  for (let y = 0; y < height; ++y) {
    const out = y * (width * 3 + 1) + 1;
    for (let x = 0; x < width; ++x) {
      const at = pixels + y * bytesPerLine + x * bytes;
      let v = 0;
      for (let b = 0; b < bytes; ++b) v |= xwd[at + (lsbFirst ? b : bytes - 1 - b)] << (8 * b);
      masks.forEach((mask, c) => (rows[out + x * 3 + c] = ((v & mask) >>> shift(mask)) & 0xff));
    }
  }
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  fs.writeFileSync(
    file,
    Buffer.concat([
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      chunk("IHDR", ihdr),
      chunk("IDAT", deflateSync(rows)),
      chunk("IEND", Buffer.alloc(0)),
    ]),
  );
}

// Waits for the save dialog, leaves it as a screenshot when screenshots are asked for, and
// answers it with `file`.
async function saveThroughDialog(theme, file) {
  execFileSync("xdotool", ["search", "--sync", "--onlyvisible", "--name", DIALOG], { timeout: 30000 });
  if (shots) {
    fs.mkdirSync(shots, { recursive: true });
    await new Promise((resolve) => setTimeout(resolve, 1000));
    screenOfDisplay(path.join(shots, `diagnostics-save-dialog-${theme}.png`));
  }
  answerSaveDialog(DIALOG, file);
}

// The page's errors: one for each secret, half of them as unhandled rejections, the first with
// where it happened in the home folder.
async function reportPageErrors(win, home) {
  for (const [i, [label, before, value]] of SECRETS.entries()) {
    const sent = await pageOperation(win, "/__page-error", {
      message: `${before}${value}${tailOf(label)}`,
      at: i === 0 ? `${home}/work/app.js:12` : null,
      kind: i % 2 ? "rejection" : "error",
    });
    assert.equal(sent.status, 200, `the page error with ${label} is taken`);
  }
}

// The report's sections in order, the page's errors and the log lines redacted, no secret and
// no home folder.
function checkReport(report, home) {
  assert.match(report, /^Tavro diagnostics — Notes Fixture 1\.2\.3\nSaved \d{4}-\d\d-\d\d \d\d:\d\d [+-]\d\d:\d\d\n/);
  let from = 0;
  for (const heading of SECTIONS) {
    const at = report.indexOf(`\n${heading}\n`, from);
    assert.ok(at >= 0, `the report has "${heading}" after the sections before it`);
    from = at + 1;
  }
  assert.match(report, /\n## App\nname: Notes Fixture · version: 1\.2\.3 · identifier: /);
  assert.match(report, /\n## Connection\nno backend\n/);
  assert.match(report, /\n## Outbox\nno outbox\n/);
  assert.match(report, /\n## Updates\nno updater\n/);
  assert.match(report, /\n## Windows\n[^\n]*\(shown/);
  for (const [label, , value] of SECRETS) {
    assert.ok(!report.includes(value), `the report holds no ${label}`);
  }
  assert.ok(!report.includes(home), "the report holds no home folder");
  const page = report.slice(report.indexOf("\n## The page\n"), report.indexOf("\n## Log ("));
  assert.equal(page.match(/ Error {5}\[/g)?.length, SECRETS.length / 2);
  assert.equal(page.match(/ Rejection \[/g)?.length, SECRETS.length / 2);
  assert.match(page, /\n {19}at ~\/work\/app\.js:12\n/);
  assert.match(page, /X-Amz-Signature=•••|r\.pdf\?•••/);
  assert.match(page, /Bearer ••• in the page/);
  const log = report.slice(report.indexOf("\n## Log ("));
  assert.equal(log.match(/ERROR \[page\] an uncaught error in /g)?.length, SECRETS.length / 2);
  assert.equal(log.match(/ERROR \[page\] an unhandled rejection in /g)?.length, SECRETS.length / 2);
  assert.match(log, /api_key=••• in the page/);
}

// The page's "/__diagnostics/save", started from the page and answered once the dialog is: the
// reply is the saved file's path.
async function saveFromPage(win, file) {
  await win.script(
    `globalThis.__saved = null;
     fetch("/__diagnostics/save", {
       method: "POST",
       headers: { "content-type": "application/msgpack", "x-tavro-client-id": "e2e-page",
                  "x-tavro-token": globalThis.__TAVRO__.token },
       body: new Uint8Array([0xc0]),
     }).then(async (res) => {
       globalThis.__saved = { status: res.status, bytes: Array.from(new Uint8Array(await res.arrayBuffer())) };
     }, (e) => { globalThis.__saved = { status: 0, bytes: [], error: String(e) }; });`,
  );
  answerSaveDialog(DIALOG, file);
  const saved = await until("the route's answer", () => win.script("return globalThis.__saved;"), { within: 30000 });
  assert.equal(saved.status, 200, saved.error);
  assert.equal(messagePackString(Buffer.from(saved.bytes)), file);
}

for (const [theme, gtkTheme, through] of [
  ["light", "Adwaita", "the Help menu"],
  ["dark", "Adwaita:dark", "the Help menu"],
  ["light", "Adwaita", "the page"],
]) {
  describe(`the diagnostics report saved from ${through} (${theme})`, () => {
    const home = new Home();
    const downloads = path.join(home.home, "Downloads");
    let win;

    before(async () => {
      fs.mkdirSync(downloads, { mode: 0o700 });
      process.env.GTK_THEME = gtkTheme;
      win = await Window.launch(exe, home, { args: ["--fixture", "--window", "--automation"] });
      delete process.env.GTK_THEME;
      await until("the page to connect", () => win.script("return !!globalThis.__TAVRO__?.token;"));
    });
    after(async () => {
      await win?.close();
      const reports = win ? win.sanitizerReports() : [];
      home.remove();
      assert.deepEqual(reports, []);
    });

    it("writes every line redacted and reveals the file's folder", async () => {
      await reportPageErrors(win, home.home);
      const file = path.join(downloads, `report-${theme}.txt`);
      if (through === "the page") {
        await saveFromPage(win, file);
      } else {
        // The bar: the application menu, Edit, Help. F10 opens the first with nothing chosen;
        // two steps right reach Help, whose one item Down chooses.
        typeOnDisplay(win, "F10", "Right", "Right", "Down", "Return");
        await saveThroughDialog(theme, file);
      }
      await until("the report to be written", () => fs.existsSync(file), { within: 30000 });
      assert.equal(fs.statSync(file).mode & 0o777, 0o600);
      checkReport(fs.readFileSync(file, "utf8"), home.home);
      // The page's own copy of the report, through the route, is as clean.
      const asked = await pageOperation(win, "/__diagnostics/text");
      assert.equal(asked.status, 200);
      checkReport(messagePackString(asked.bytes), home.home);
      // Once, as the folder's path or its file URL.
      const revealed = [downloads, pathToFileURL(downloads).href];
      const opened = await until("the folder revealed through the opener", () => home.openedLinks().length && home.openedLinks());
      assert.equal(opened.length, 1, `one folder revealed: ${opened}`);
      assert.ok(revealed.includes(opened[0]), `the report's folder revealed: ${opened[0]}`);
    });
  });
}
