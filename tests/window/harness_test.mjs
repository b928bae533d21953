// The harness's own promises: a window closed twice (as a suite's last hook closes a window
// whose relaunch failed) ends at once the second time, whether its driver ended by an exit of
// its own or by a signal, instead of waiting for an exit that has already come.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { describe, it } from "node:test";

import { Window } from "./harness.mjs";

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
