// with-nameserver: the check that no command under it looked up a name outside the machine.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const wrapper = path.join(path.dirname(fileURLToPath(import.meta.url)), "with-nameserver");

function run(script) {
  return spawnSync(wrapper, ["sh", "-c", script], { encoding: "utf8", timeout: 60_000 });
}

test("lookups of loopback names pass, and the command's own status is kept", () => {
  const passed = run("getent ahosts localhost >/dev/null; getent ahosts app.LocalHost.; true");
  assert.equal(passed.status, 0, passed.stderr);
  // app.localhost is in no hosts file (and names compare without case): the server was asked, and answered no address.
  assert.match(passed.stderr, /[1-9]\d* name queries, none for a name outside the machine/);
  assert.equal(passed.stdout, "");

  assert.equal(run("exit 3").status, 3);
});

test("a lookup of an outside name fails the run and is named, whatever the command's status", () => {
  for (const name of ["updates.tavro.example", "localhost.example.com"]) {
    const failed = run(`getent ahosts ${name}; true`);
    assert.equal(failed.status, 1, failed.stderr);
    assert.match(failed.stderr, new RegExp(`\\d+ ${name.replace(/\./g, "\\.")} A\\b`));
  }
});
