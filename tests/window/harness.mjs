// Launches the real window under WebKitGTK's WebDriver for the end-to-end suite.
//
// Each launch gets a WebKitWebDriver of its own on a free loopback port, which execs the window
// with the arguments ["--automation"] through a small Node wrapper (so that the suite learns the
// window's process id and how it ended: its exit code, or the signal that ended it). Every launch runs in a private home: HOME, the XDG data, config,
// state, cache and runtime folders and TMPDIR under one temporary folder (a later launch may
// reuse the folder of an earlier one, to see what the first left behind). The private PATH starts
// with a recording `xdg-open`, and the private XDG folders make a recording .desktop file the
// default handler of http and https links, so a link handed to the system is written to a file
// instead of reaching a browser; every proxy variable points at a closed loopback port, so a page
// load that escaped the navigation rules could not leave the machine either.
//
// The display is the caller's (the suite runs under scripts/with-display).

import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Capabilities, error } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";
import { WebDriver } from "selenium-webdriver/lib/webdriver.js";

export const WEBDRIVER = process.env.TAVRO_WEBDRIVER || "/usr/bin/WebKitWebDriver";

// The executable under test (TAVRO_MOX_EXE, set by CTest); a suite started without it stops.
export function executable(suite) {
  const exe = process.env.TAVRO_MOX_EXE;
  if (!exe) {
    console.error(`${suite}: TAVRO_MOX_EXE is not set`);
    process.exit(2);
  }
  return exe;
}
export const APP_NAME = "Tavro Mox";

async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// Whether process `pid` holds the socket that listens on loopback port `port` (read from /proc).
// A port found free is free only until somebody binds it: two launches side by side can be handed
// the same one, and then the driver that lost the bind has exited while the other one answers
// both launches' requests.
function listensOn(pid, port) {
  const hex = `:${port.toString(16).toUpperCase().padStart(4, "0")}`;
  const listening = new Set();
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    let text = "";
    try {
      text = fs.readFileSync(table, "utf8");
    } catch {
      continue;
    }
    for (const line of text.split("\n").slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f.length > 9 && f[1].endsWith(hex) && f[3] === "0A") listening.add(`socket:[${f[9]}]`);
    }
  }
  let fds = [];
  try {
    fds = fs.readdirSync(`/proc/${pid}/fd`);
  } catch {
    return false;
  }
  return fds.some((fd) => {
    try {
      return listening.has(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
    } catch {
      return false;
    }
  });
}

// Every wait's bound is written for a machine doing nothing else, and stretched this many times
// when waited: the suites run beside builds, other window suites and, on a developer's machine,
// anything else, which have been seen to slow a window eightfold. Only a wait that fails takes
// longer for it.
const STRETCH = 3;

// Waits for `test()` to give a truthy value, checking every `every` ms for at most `within` ms,
// stretched as above.
// An element gone stale while `test()` looked (the page redrew it, or WebKit's driver found it
// just as it went) counts as not yet: the next look finds the page as it is then.
export async function until(what, test, { within = 20000, every = 50 } = {}) {
  const deadline = Date.now() + within * STRETCH;
  for (;;) {
    let value = null;
    try {
      value = await test();
    } catch (err) {
      if (!(err instanceof error.StaleElementReferenceError) || Date.now() > deadline) throw err;
    }
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(every);
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// The descendants of `pid` (read from /proc), not `pid` itself.
export function descendants(pid) {
  const parent = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      parent.set(Number(entry), Number(fields[1]));
    } catch {
      // gone meanwhile
    }
  }
  const out = [];
  const open = [pid];
  while (open.length) {
    const at = open.pop();
    for (const [child, p] of parent) {
      if (p === at) {
        out.push(child);
        open.push(child);
      }
    }
  }
  return out;
}

// The private home of one or more launches.
export class Home {
  constructor() {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), "tavro-window-e2e-"));
    for (const leaf of ["home", "data", "config", "state", "cache", "runtime", "tmp", "bin"]) {
      fs.mkdirSync(path.join(this.root, leaf), { mode: 0o700 });
    }
    this.opened = path.join(this.root, "opened.txt");
    // The opener of the `xdg-open` path, and the same recorder as the default application of
    // links, of HTML files and of folders for GIO's default-app launch (a rendered report is
    // opened so, and a written folder is revealed so).
    const recorder = path.join(this.bin, "xdg-open");
    fs.writeFileSync(
      recorder,
      `#!/bin/sh\nprintf '%s\\n' "$1" >> ${JSON.stringify(this.opened)}\n`,
      { mode: 0o755 },
    );
    const apps = path.join(this.data, "applications");
    fs.mkdirSync(apps);
    fs.writeFileSync(
      path.join(apps, "tavro-e2e-opener.desktop"),
      [
        "[Desktop Entry]",
        "Type=Application",
        "Name=Recording opener",
        `Exec=${recorder} %u`,
        "MimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;inode/directory;",
        "NoDisplay=true",
        "",
      ].join("\n"),
    );
    const defaults = [
      "[Default Applications]",
      "x-scheme-handler/http=tavro-e2e-opener.desktop",
      "x-scheme-handler/https=tavro-e2e-opener.desktop",
      "text/html=tavro-e2e-opener.desktop",
      "inode/directory=tavro-e2e-opener.desktop",
      "",
    ].join("\n");
    fs.writeFileSync(path.join(this.config, "mimeapps.list"), defaults);
    fs.writeFileSync(path.join(apps, "mimeapps.list"), defaults);
  }

  get home() { return path.join(this.root, "home"); }
  get data() { return path.join(this.root, "data"); }
  get config() { return path.join(this.root, "config"); }
  get state() { return path.join(this.root, "state"); }
  get cache() { return path.join(this.root, "cache"); }
  get runtime() { return path.join(this.root, "runtime"); }
  get tmp() { return path.join(this.root, "tmp"); }
  get bin() { return path.join(this.root, "bin"); }

  // The framework's data folder of the app (the display name's slug), where "window-state"
  // lives; the application's own data (its database) is under the name as given.
  get appData() { return path.join(this.data, "tavro-mox"); }

  // The application's own data folder (its database, its rendered reports).
  get moxData() { return path.join(this.data, "Tavro Mox"); }

  // The links handed to the system so far, one per line.
  openedLinks() {
    return fs.existsSync(this.opened)
      ? fs.readFileSync(this.opened, "utf8").split("\n").filter(Boolean)
      : [];
  }

  environment() {
    const closed = "http://127.0.0.1:9";
    return {
      ...process.env,
      HOME: this.home,
      XDG_DATA_HOME: this.data,
      XDG_CONFIG_HOME: this.config,
      XDG_STATE_HOME: this.state,
      XDG_CACHE_HOME: this.cache,
      XDG_RUNTIME_DIR: this.runtime,
      TMPDIR: this.tmp,
      PATH: `${this.bin}:${process.env.PATH || "/usr/bin:/bin"}`,
      http_proxy: closed,
      https_proxy: closed,
      HTTP_PROXY: closed,
      HTTPS_PROXY: closed,
      all_proxy: closed,
      no_proxy: "127.0.0.1,localhost,::1",
      NO_PROXY: "127.0.0.1,localhost,::1",
      // The private home has no accessibility bus; without this GTK waits for one at start.
      NO_AT_BRIDGE: "1",
      // Mesa writes compiled shaders into the cache folder from the web processes, which may
      // outlive the window by a moment and write into a home the suite is removing: no test
      // reads that cache, so none is kept.
      MESA_SHADER_CACHE_DISABLE: "true",
      MESA_GLSL_CACHE_DISABLE: "true",
      // GTK and WebKit keep caches and allocations to the end of the process on purpose:
      // LeakSanitizer's report of them says nothing about the window.
      ASAN_OPTIONS: [process.env.ASAN_OPTIONS, "detect_leaks=0"].filter(Boolean).join(":"),
    };
  }

  // A web process of a window that has just ended may still be writing its shader cache here:
  // a folder that gains a file while it is removed is removed again.
  remove() {
    fs.rmSync(this.root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }
}

// One running window and the WebDriver session that drives it.
export class Window {
  // A launch that fails ends what it started (the driver, and the window if it came up), so
  // that the suite fails there and then instead of waiting on a driver nobody will end.
  static async launch(exe, home, { args = ["--automation"] } = {}) {
    const win = new Window(exe, home);
    try {
      await win.start(args);
    } catch (err) {
      await win.close();
      throw err;
    }
    return win;
  }

  constructor(exe, home) {
    this.exe = exe;
    this.home = home;
    this.stateDir = fs.mkdtempSync(path.join(home.root, "launch-"));
    this.log = path.join(this.stateDir, "output.log");
  }

  async start(args) {
    // The wrapper records the window's pid and how it ended: {"code": n} when it exited,
    // {"signal": "SIGxxx"} when a signal ended it without its own exit, {"error": "..."} when it
    // could not be started at all.
    const wrapper = path.join(this.stateDir, "window");
    const pidFile = path.join(this.stateDir, "pid");
    const statusFile = path.join(this.stateDir, "status");
    fs.writeFileSync(
      wrapper,
      [
        `#!${process.execPath}`,
        'const { spawn } = require("node:child_process");',
        'const fs = require("node:fs");',
        `const out = fs.openSync(${JSON.stringify(this.log)}, "a");`,
        `const child = spawn(${JSON.stringify(this.exe)}, process.argv.slice(2),`,
        '                    { stdio: ["ignore", out, out] });',
        `fs.writeFileSync(${JSON.stringify(pidFile)}, String(child.pid));`,
        'child.on("error", (err) => {',
        `  fs.writeFileSync(${JSON.stringify(statusFile)}, JSON.stringify({ error: err.message }));`,
        "  process.exit(0);",
        "});",
        'child.on("exit", (code, signal) => {',
        `  fs.writeFileSync(${JSON.stringify(statusFile)},`,
        "                   JSON.stringify(signal ? { signal } : { code }));",
        "  process.exit(0);",
        "});",
        "",
      ].join("\n"),
      { mode: 0o755 },
    );
    this.pidFile = pidFile;
    this.statusFile = statusFile;

    const url = await this.startDriver();
    const caps = new Capabilities({
      "webkitgtk:browserOptions": { binary: wrapper, args },
    });
    // A window that does not accept automation never connects, and the driver would wait for
    // it without end.
    // The client gives its driver at once and sends the session's request meanwhile: the
    // session itself is what is waited for. Once the race is lost, the driver is ended and the
    // request fails with nobody waiting for it.
    const driver = WebDriver.createSession(new Executor(new HttpClient(url)), caps);
    const session = driver.getSession().then(() => driver);
    session.catch(() => {});
    const sessionWait = 60000 * STRETCH;
    const timeout = sleep(sessionWait, null, { ref: false });
    // A window that ends before it connects (a missing executable, a start-up error) is said at
    // once, with what it printed, instead of at the end of the session's wait.
    let waiting = true;
    const ended = (async () => {
      for (; waiting; await sleep(100, null, { ref: false })) {
        if (fs.existsSync(statusFile)) return "ended";
      }
      return null;
    })();
    const first = await Promise.race([session, timeout, ended]);
    waiting = false;
    if (first === "ended") {
      const status = fs.readFileSync(statusFile, "utf8").trim();
      throw new Error(`${this.exe} --automation ended before it took a WebDriver session (${status}):\n${this.output()}`);
    }
    this.driver = first;
    if (!this.driver) {
      throw new Error(
        `${this.exe} --automation did not take a WebDriver session within ${sessionWait / 1000} s`,
      );
    }
    await this.driver.manage().setTimeouts({ script: 60000 });
    this.pid = await until("the window's pid", () => {
      const text = fs.existsSync(pidFile) ? fs.readFileSync(pidFile, "utf8").trim() : "";
      return text ? Number(text) : 0;
    });
  }

  // Starts this launch's WebKitWebDriver and answers its address once it listens: on a port of
  // its own, which another launch's driver may have been handed too; then the one that lost the
  // bind is started again on another port.
  async startDriver() {
    for (let attempt = 1; ; ++attempt) {
      const port = await freePort();
      const driver = spawn(WEBDRIVER, [`--host=127.0.0.1`, `--port=${port}`], {
        env: this.home.environment(),
        stdio: ["ignore", "ignore", fs.openSync(path.join(this.stateDir, "webdriver.log"), "a")],
      });
      this.driverProcess = driver;
      const url = `http://127.0.0.1:${port}`;
      const ours = await until("WebKitWebDriver to listen", async () => {
        if (driver.exitCode !== null || driver.signalCode !== null) return "lost";
        if (!listensOn(driver.pid, port)) return false;
        try {
          const res = await fetch(`${url}/status`);
          return res.ok && (await res.json()).value?.ready && "ready";
        } catch {
          return false;
        }
      });
      if (ours === "ready") return url;
      if (attempt === 5) throw new Error(`WebKitWebDriver exited five times before it listened`);
    }
  }

  // Runs `body` (a function body) in the page; `arguments[0..]` are `args`.
  script(body, ...args) {
    return this.driver.executeScript(body, ...args);
  }

  // Runs an async function body in the page and resolves with its result.
  run(body, ...args) {
    return this.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
         .then((value) => done({ value }), (e) => done({ error: String(e && e.stack || e) }));`,
      ...args,
    ).then((got) => {
      if (got && "error" in got) throw new Error(`in the page: ${got.error}`);
      return got?.value;
    });
  }

  // How the window ended, once it has: { code } or { signal }.
  async exitStatus({ within = 20000 } = {}) {
    const text = await until(
      "the window to exit",
      () => (fs.existsSync(this.statusFile) ? fs.readFileSync(this.statusFile, "utf8").trim() : ""),
      { within },
    );
    return JSON.parse(text);
  }

  output() {
    return fs.existsSync(this.log) ? fs.readFileSync(this.log, "utf8") : "";
  }

  // The lines of the window's output where a sanitizer of the test tree reported a fault.
  sanitizerReports() {
    return this.output()
      .split("\n")
      .filter((line) => /ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer/.test(line));
  }

  // Ends the session, the window (if it still runs) and the driver.
  async close() {
    if (!this.pid && this.pidFile && fs.existsSync(this.pidFile)) {
      this.pid = Number(fs.readFileSync(this.pidFile, "utf8").trim()) || undefined;
    }
    const children = this.pid ? descendants(this.pid) : [];
    if (this.driver) {
      // The window may be gone already; the driver still ends the session.
      await Promise.race([this.driver.quit().catch(() => {}), sleep(5000)]);
      this.driver = null;
    }
    for (const pid of [this.pid, ...children]) {
      if (pid && alive(pid)) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {
          // gone meanwhile
        }
      }
    }
    // The wrapper writes how the window ended into the launch's folder once it has: the folder
    // is done with only after that, or its removal would race the write.
    if (this.pid) {
      await this.exitStatus({ within: 30000 }).catch(() => {});
    }
    // A driver that has ended (by its own exit or by a signal) has nothing left to wait for: a
    // second close, as a suite's last hook gives a window whose relaunch failed, returns at once.
    const driver = this.driverProcess;
    this.driverProcess = null;
    if (driver && driver.exitCode === null && driver.signalCode === null) {
      const ended = new Promise((resolve) => driver.once("exit", resolve));
      driver.kill("SIGTERM");
      await ended;
    }
  }
}
