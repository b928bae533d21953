// The running window's MCP socket, driven by the official MCP client library: the framework's
// fixture application opens as a window under the private display (TAVRO_MCP_FIXTURE names the
// executable, run as "--fixture --window"; scripts/with-display gives it the display), its window
// mode opens "mcp.sock" in the private runtime folder, and the client connects to that socket
// itself: the handshake proves the instance token both ways, then the client lists the tools,
// calls the live read command, subscribes to the notes and hears of the note it deletes after
// confirming. A client that does not know the token is refused. Exits non-zero on any failed
// assertion.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHmac, randomBytes } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { createConnection } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import {
  ElicitRequestSchema,
  ResourceUpdatedNotificationSchema,
} from "@modelcontextprotocol/sdk/types.js";

const exe = process.env.TAVRO_MCP_FIXTURE;
if (!exe) {
  console.error("window_server_test: TAVRO_MCP_FIXTURE is not set");
  process.exit(2);
}
if (!process.env.DISPLAY) {
  console.error("window_server_test: no DISPLAY (run it under scripts/with-display)");
  process.exit(2);
}

const TAG = "TAVRO-MCP/1";
const root = mkdtempSync(join(tmpdir(), "tavro-mcp-window-"));
const folder = (name) => {
  const dir = join(root, name);
  mkdirSync(dir, { mode: 0o700 });
  return dir;
};
const runtime = folder("runtime");
const data = folder("data");
const env = {
  ...process.env,
  HOME: folder("home"),
  XDG_DATA_HOME: data,
  XDG_CONFIG_HOME: folder("config"),
  XDG_STATE_HOME: folder("state"),
  XDG_CACHE_HOME: folder("cache"),
  XDG_RUNTIME_DIR: runtime,
  TAVRO_LOG: "error",
  NO_AT_BRIDGE: "1",
  MESA_SHADER_CACHE_DISABLE: "true",
  // GTK and WebKit keep their allocations to the end of the process on purpose.
  ASAN_OPTIONS: [process.env.ASAN_OPTIONS, "detect_leaks=0"].filter(Boolean).join(":"),
};
const socketPath = join(runtime, `tavro-notes-fixture-${process.getuid()}.mcp.sock`);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function findToken(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) {
      const found = findToken(path);
      if (found) return found;
    } else if (entry.name === "instance.token") {
      return readFileSync(path, "utf8").trim();
    }
  }
  return null;
}

const proof = (token, role, clientNonce, serverNonce) =>
  createHmac("sha256", token).update([TAG, role, clientNonce, serverNonce].join("|")).digest("hex");

// Reads the socket a line at a time.
function lineReader(socket) {
  let buffer = "";
  const waiting = [];
  const lines = [];
  let ended = false;
  socket.setEncoding("utf8");
  socket.on("data", (chunk) => {
    buffer += chunk;
    for (let nl; (nl = buffer.indexOf("\n")) >= 0; ) {
      lines.push(buffer.slice(0, nl));
      buffer = buffer.slice(nl + 1);
    }
    while (waiting.length && lines.length) waiting.shift()(lines.shift());
  });
  const finish = () => {
    ended = true;
    while (waiting.length) waiting.shift()(null);
  };
  socket.on("end", finish);
  socket.on("close", finish);
  return {
    next: () =>
      lines.length
        ? Promise.resolve(lines.shift())
        : ended
          ? Promise.resolve(null)
          : new Promise((resolve) => waiting.push(resolve)),
    // After the handshake, every further line goes to `handler`.
    forward(handler) {
      for (const line of lines.splice(0)) handler(line);
      waiting.length = 0;
      socket.on("data", () => {
        for (const line of lines.splice(0)) handler(line);
      });
    },
  };
}

// Connects and runs the client side of the handshake with `token`: the socket, its reader,
// whether the window proved the token, and the window's last line ("OK", or null once it closed).
async function handshake(token) {
  const socket = createConnection(socketPath);
  await new Promise((resolve, reject) => socket.once("connect", resolve).once("error", reject));
  const reader = lineReader(socket);
  const clientNonce = randomBytes(32).toString("hex");
  socket.write(`${TAG} ${clientNonce}\n`);
  const answer = (await reader.next()) ?? "";
  const [serverNonce, serverProof] = answer.split(" ");
  const proved = proof(token, "server", clientNonce, serverNonce) === serverProof;
  socket.write(`${proof(token, "client", clientNonce, serverNonce)}\n`);
  const said = await reader.next();
  return { socket, reader, proved, said };
}

// The client library's transport over the window's socket: one JSON-RPC message per line.
class SocketTransport {
  constructor(opened) {
    this.opened = opened;
  }
  async start() {
    const { socket, reader } = this.opened;
    socket.on("close", () => this.onclose?.());
    socket.on("error", (e) => this.onerror?.(e));
    reader.forward((line) => {
      if (line.trim()) this.onmessage?.(JSON.parse(line));
    });
  }
  async send(message) {
    this.opened.socket.write(`${JSON.stringify(message)}\n`);
  }
  async close() {
    this.opened.socket.end();
  }
}

let failed = false;
const window = spawn(exe, ["--fixture", "--window"], { env, stdio: ["ignore", "inherit", "inherit"] });
let exited = false;
window.once("exit", () => (exited = true));
try {
  for (let i = 0; i < 600 && !existsSync(socketPath); ++i) {
    assert.equal(exited, false, "the window ended before it opened its socket");
    await sleep(100);
  }
  assert.ok(existsSync(socketPath), "the window opened no MCP socket");
  assert.equal(statSync(socketPath).mode & 0o777, 0o600);
  assert.equal(statSync(runtime).mode & 0o077, 0);
  const token = findToken(data);
  assert.ok(token, "no instance token");

  // Whoever does not know the token gets no session: the window closes without "OK".
  const stranger = await handshake("not-the-token");
  assert.equal(stranger.proved, false);
  assert.equal(stranger.said, null);

  const opened = await handshake(token);
  assert.equal(opened.proved, true);
  assert.equal(opened.said, "OK");
  const client = new Client(
    { name: "window-client", version: "1.0.0" },
    { capabilities: { elicitation: { form: {} } } },
  );
  client.setRequestHandler(ElicitRequestSchema, async () => ({ action: "accept" }));
  let announced;
  const updated = new Promise((resolve) => (announced = resolve));
  client.setNotificationHandler(ResourceUpdatedNotificationSchema, (n) => announced(n.params.uri));
  await client.connect(new SocketTransport(opened));
  assert.deepEqual(client.getServerVersion(), { name: "Notes Fixture", version: "1.2.3" });
  const { tools } = await client.listTools();
  assert.ok(tools.some((t) => t.name === "search_notes"));
  const found = await client.callTool({ name: "search_notes", arguments: { query: "Gar" } });
  assert.equal(found.isError, false);
  assert.deepEqual(JSON.parse(found.content[0].text), ["Garden"]);
  await client.subscribeResource({ uri: "app://list_notes" });
  const deleted = await client.callTool({ name: "delete_note", arguments: { id: 2 } });
  assert.equal(deleted.isError, false);
  assert.equal(await updated, "app://list_notes");
  await client.close();

  // A second client of the same window sees what the first did.
  const again = new Client({ name: "second", version: "1.0.0" });
  await again.connect(new SocketTransport(await handshake(token)));
  const read = await again.readResource({ uri: "app://list_notes" });
  assert.deepEqual(JSON.parse(read.contents[0].text).map((n) => n.id), [1, 3]);
  await again.close();
} catch (e) {
  failed = true;
  console.error(e);
} finally {
  if (!exited) {
    window.kill("SIGTERM");
    await new Promise((resolve) => (exited ? resolve() : window.once("exit", resolve)));
  }
  rmSync(root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
}

if (failed) process.exit(1);
console.log("window_server_test: ok");
