// The real window end to end: the test tree's tavro-mox (TAVRO_MOX_EXE) launched by WebKitGTK's
// WebDriver with --automation, each launch in a private home (harness.mjs), on the display the
// suite runs under (scripts/with-display). The page is driven only through what a page can do
// (fetches of the reserved routes with the injected token) and what a user can do (keys typed
// with xdotool, links).

import { decode, encode } from "@msgpack/msgpack";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { descendants, executable, Home, Window, until } from "./harness.mjs";

const exe = executable("window_test");

const ORIGIN = "tavro://localhost";

// A request of the page to its own origin: the status, content type, `x-tavro-status`, the body's
// length, (up to `keep` bytes of) the body and, for a failure, its text. With `token`, the
// injected per-launch token goes in `x-tavro-token`.
function pageFetch(win, route, { method = "POST", body = null, token = true, keep = 1 << 20 } = {}) {
  return win.run(
    `const [route, method, body, token, keep] = args;
     const headers = { "content-type": "application/msgpack", "x-tavro-client-id": "e2e-page" };
     if (token) headers["x-tavro-token"] = globalThis.__TAVRO__.token;
     const init = { method, headers };
     if (body !== null) init.body = new Uint8Array(body);
     const res = await fetch(route, init);
     const bytes = new Uint8Array(await res.arrayBuffer());
     const text = res.ok ? "" : new TextDecoder().decode(bytes);
     return { status: res.status, type: res.headers.get("content-type"),
              tavroStatus: res.headers.get("x-tavro-status"), length: bytes.length,
              bytes: Array.from(bytes.subarray(0, keep)), text };`,
    route,
    method,
    body === null ? null : Array.from(body),
    token,
    keep,
  );
}

// Fires a request of the page without waiting for its answer: the request leaves after the
// script has answered WebDriver, since the window may end right after it.
async function pageSend(win, route, body = null) {
  await win.script(
    `const [route, body] = arguments;
     const init = { method: "POST", headers: { "content-type": "application/msgpack",
                    "x-tavro-token": globalThis.__TAVRO__.token, "x-tavro-client-id": "e2e-page" } };
     if (body !== null) init.body = new Uint8Array(body);
     setTimeout(() => fetch(route, init).catch(() => {}), 50);`,
    route,
    body === null ? null : Array.from(body),
  );
}

// The files of a folder tree, as paths relative to it.
function filesUnder(root) {
  return fs.readdirSync(root, { recursive: true }).map(String);
}

describe("a running window", () => {
  let home;
  let win;
  before(async () => {
    home = new Home();
    win = await Window.launch(exe, home);
    await until("the page to load", () =>
      win.script("return document.readyState === 'complete' && !!globalThis.__TAVRO__"),
    );
  });
  after(async () => {
    await win?.close();
    const reports = win?.sanitizerReports() ?? [];
    home?.remove();
    assert.deepEqual(reports, []);
  });

  it("shows the embedded page of its own origin", async () => {
    const page = await win.script(
      "return { url: location.href, title: document.title, body: document.body.innerText.length," +
        " token: typeof globalThis.__TAVRO__.token };",
    );
    assert.equal(page.url, `${ORIGIN}/`);
    assert.ok(page.title.length > 0, "the page has a title");
    assert.ok(page.body > 0, "the page shows text");
    assert.equal(page.token, "string", "the token is injected");
    // The document is the embedded index page, served with its HTML type.
    const index = await win.run(
      `const res = await fetch("/index.html");
       return { status: res.status, type: res.headers.get("content-type"), text: await res.text() };`,
    );
    assert.equal(index.status, 200);
    assert.match(index.type, /^text\/html/);
    assert.ok(index.text.includes(`<title>${page.title}</title>`), "the same page");
  });

  it("answers a command in MessagePack with the token, and 403 without it", async () => {
    const args = encode([]);
    const refused = await pageFetch(win, "/__cmd/list_projects", { body: args, token: false });
    assert.equal(refused.status, 403, refused.text);

    const ok = await pageFetch(win, "/__cmd/list_projects", { body: args });
    assert.equal(ok.status, 200, ok.text);
    assert.equal(ok.type, "application/msgpack");
    assert.equal(ok.tavroStatus, "ok");
    // A fresh data folder has no project.
    assert.deepEqual(decode(Uint8Array.from(ok.bytes)), []);
  });

  it("delivers a menu accelerator's item to the event poll", async () => {
    // The page's own long poll, as a client of its own, collecting every batch.
    await win.script(`
      globalThis.__e2eBatches = [];
      (async () => {
        for (;;) {
          const res = await fetch("/__events", { headers: {
            "x-tavro-token": globalThis.__TAVRO__.token, "x-tavro-client-id": "e2e-events" } });
          globalThis.__e2eBatches.push(Array.from(new Uint8Array(await res.arrayBuffer())));
        }
      })().catch((e) => globalThis.__e2eBatches.push(String(e)));`);
    const menuItems = async () => {
      const batches = await win.script("return globalThis.__e2eBatches;");
      const items = [];
      for (const batch of batches) {
        assert.ok(Array.isArray(batch), `the poll failed: ${batch}`);
        for (const [name, payload] of decode(Uint8Array.from(batch))) {
          if (name === "tavro:menu") items.push(payload);
        }
      }
      return items;
    };
    // Ctrl+, is the app's "settings" item. WebDriver's keys go straight into the page and never
    // reach GTK's accelerators, so the key is typed on the (private) display with xdotool, into
    // the window focused first. The first press may come before the poll has subscribed, so
    // press again (slower than the menu's repeat gate) until the item arrives.
    const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();
    const [windowId] = xdotool("search", "--onlyvisible", "--pid", String(win.pid), "").split("\n");
    assert.ok(windowId, "the window is on the display");
    let items = [];
    for (let attempt = 0; attempt < 10 && !items.length; attempt++) {
      xdotool("windowfocus", "--sync", windowId);
      xdotool("key", "--clearmodifiers", "ctrl+comma");
      const deadline = Date.now() + 1000;
      while (!items.length && Date.now() < deadline) {
        await sleep(50);
        items = await menuItems();
      }
    }
    assert.ok(items.length > 0, "no tavro:menu event arrived");
    assert.equal(items[0], "settings");
  });

  it("refuses an outside link and hands it to the system's opener", async () => {
    // A name that never resolves (RFC 6761), should anything try to look it up.
    const target = "https://tavro-e2e.invalid/link";
    await win.script(
      `const a = document.createElement("a");
       a.href = arguments[0];
       a.textContent = "outside";
       document.body.append(a);
       a.click();`,
      target,
    );
    const opened = await until("the link to reach the opener", () =>
      home.openedLinks().includes(target) ? home.openedLinks() : null,
    );
    assert.deepEqual(opened, [target]);
    assert.equal(await win.script("return location.href;"), `${ORIGIN}/`);
  });

  it("exports the page as a PDF and leaves no file behind", async () => {
    const pdf = await pageFetch(win, "/__window/pdf", { body: Uint8Array.of(0xc0), keep: 5 });
    assert.equal(pdf.status, 200, pdf.text);
    assert.equal(pdf.type, "application/pdf");
    assert.equal(String.fromCharCode(...pdf.bytes), "%PDF-");
    assert.ok(pdf.length > 100, "a PDF of some pages");
    const left = filesUnder(home.tmp).filter((f) => /tavro|\.pdf$/i.test(path.basename(f)));
    assert.deepEqual(left, [], "the export's temporary files are removed");
  });
});

describe("the window's life", () => {
  const homes = [];
  const windows = [];
  const launch = async (home) => {
    const win = await Window.launch(exe, home);
    windows.push(win);
    await until("the page to load", () =>
      win.script("return document.readyState === 'complete' && !!globalThis.__TAVRO__"),
    );
    return win;
  };
  const newHome = () => {
    const home = new Home();
    homes.push(home);
    return home;
  };
  after(async () => {
    for (const win of windows) await win.close();
    const reports = windows.flatMap((win) => win.sanitizerReports());
    for (const home of homes) home.remove();
    assert.deepEqual(reports, []);
  });
  const viewport = (win) => win.script("return [window.innerWidth, window.innerHeight];");

  it("saves the window state on quit and restores it at the next launch", async () => {
    const home = newHome();
    const first = await launch(home);
    const [width, height] = [1000, 700];
    // Sizes are numbers of points: send them as floats, as a page's script does.
    await pageSend(first, "/__window/set_size", encode([width, height], { forceIntegerToFloat: true }));
    const size = await until("the new size", async () => {
      const got = await viewport(first);
      return got[0] === width ? got : null;
    });
    await pageSend(first, "/__window/quit");
    assert.deepEqual(await first.exitStatus(), { code: 0 }, first.output());

    const saved = fs.readFileSync(path.join(home.appData, "window-state"), "utf8").trim();
    const fields = saved.split(/\s+/);
    assert.equal(fields.length, 5, saved);
    assert.equal(Number(fields[0]), width, saved);

    const second = await launch(home);
    assert.deepEqual(await viewport(second), size);
  });

  it("exits 0 when its last window closes", async () => {
    const win = await launch(newHome());
    await pageSend(win, "/__window/close");
    assert.deepEqual(await win.exitStatus(), { code: 0 }, win.output());
  });

  it("exits 143 on SIGTERM, and its web processes end with it", async () => {
    const win = await launch(newHome());
    const children = descendants(win.pid);
    assert.ok(children.length > 0, "the window runs web processes");
    process.kill(win.pid, "SIGTERM");
    // The handler runs the exit hooks and ends the process itself with 128 + 15.
    assert.deepEqual(await win.exitStatus(), { code: 143 }, win.output());
    await until("the web processes to end", () =>
      children.every((pid) => !fs.existsSync(`/proc/${pid}`)),
    );
  });

  // Every orderly exit closes the database: nothing stays behind in its "-wal" file, and a copy
  // of the database file alone, which is what a backup takes, holds what was saved.
  for (const [how, end, status] of [
    ["the quit", (win) => pageSend(win, "/__window/quit"), { code: 0 }],
    ["the last window closed", (win) => pageSend(win, "/__window/close"), { code: 0 }],
    ["SIGTERM", (win) => process.kill(win.pid, "SIGTERM"), { code: 143 }],
  ]) {
    it(`leaves what was saved in the database file itself after ${how}`, async () => {
      const home = newHome();
      const win = await launch(home);
      const created = await pageFetch(win, "/__cmd/create_project", {
        body: encode(["Kept", "https://kept.example/", ""]),
      });
      assert.equal(created.status, 200, created.text);
      await end(win);
      assert.deepEqual(await win.exitStatus(), status, win.output());

      const db = path.join(home.moxData, "tavro-mox.db");
      const wal = `${db}-wal`;
      assert.ok(!fs.existsSync(wal) || fs.statSync(wal).size === 0, "the WAL is written back");
      const alone = path.join(home.tmp, "backup.db");
      fs.copyFileSync(db, alone);
      const names = execFileSync("sqlite3", [alone, "SELECT name FROM projects"], {
        encoding: "utf8",
      });
      assert.equal(names.trim(), "Kept");
    });
  }
});
