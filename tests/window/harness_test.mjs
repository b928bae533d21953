// The harness's own promises: a window closed twice (as a suite's last hook closes a window
// whose relaunch failed) ends at once the second time, whether its driver ended by an exit of
// its own or by a signal, instead of waiting for an exit that has already come; and a window
// that ends before it connects, or cannot be started at all, fails its launch at once with what
// it said, instead of after the whole wait for a WebDriver session.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, describe, it } from "node:test";

import { Home, Window } from "./harness.mjs";

// A window with no window process, whose driver stands in as `command`.
function windowWithDriver(command, args) {
  const win = Object.create(Window.prototype);
  Object.assign(win, { driver: null, pid: undefined, pidFile: undefined });
  win.driverProcess = spawn(command, args, { stdio: "ignore" });
  return win;
}

describe("closing a window", () => {
  for (const [what, command, args] of [
    ["a driver the close ends by a signal", "sleep", ["100"]],
    ["a driver that ended by itself", "true", []],
  ]) {
    it(`ends at once the second time, with ${what}`, { timeout: 20000 }, async () => {
      const win = windowWithDriver(command, args);
      await new Promise((resolve) => setTimeout(resolve, 200));
      await win.close();
      await win.close();
      assert.equal(win.driverProcess, null);
    });
  }
});

describe("launching a window that never connects", () => {
  const home = new Home();
  const failing = path.join(home.root, "fails-at-start");
  fs.writeFileSync(failing, "#!/bin/sh\necho 'Error: the window could not start' >&2\nexit 1\n", { mode: 0o755 });
  for (const [what, exe, said] of [
    ["one that exits with an error", failing, /"code":1.*\n.*the window could not start/s],
    ["an executable that is not there", path.join(home.root, "missing"), /"error":"spawn .*ENOENT/],
  ]) {
    it(`fails at once, with ${what}`, { timeout: 60000 }, async () => {
      await assert.rejects(Window.launch(exe, home), (err) => {
        assert.match(err.message, /ended before it took a WebDriver session/);
        assert.match(err.message, said);
        return true;
      });
    });
  }
  after(() => home.remove());
});
