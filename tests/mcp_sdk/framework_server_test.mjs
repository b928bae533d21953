// Drives the framework's MCP server with the official MCP client library over standard input
// and output, through the framework's fixture application (TAVRO_MCP_FIXTURE names the
// executable, run as "--fixture --mcp"): lists tools and resources, calls tools, reads a
// resource, lists and fetches a prompt, completes arguments, subscribes and sees a change, confirms a destructive call by elicitation, and
// cancels a slow call while others go on. Exits non-zero on any failed assertion.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import {
  ElicitRequestSchema,
  ResourceUpdatedNotificationSchema,
} from "@modelcontextprotocol/sdk/types.js";

const exe = process.env.TAVRO_MCP_FIXTURE;
if (!exe) {
  console.error("framework_server_test: TAVRO_MCP_FIXTURE is not set");
  process.exit(2);
}

// A private home for the runs: the instance token and the socket live there.
const home = mkdtempSync(join(tmpdir(), "tavro-mcp-sdk-"));
const privateEnv = {
  ...process.env,
  TAVRO_LOG: "error",
  XDG_DATA_HOME: join(home, "data"),
  XDG_RUNTIME_DIR: home,
};

function connect() {
  const transport = new StdioClientTransport({
    command: exe,
    args: ["--fixture", "--mcp"],
    env: privateEnv,
    stderr: "inherit",
  });
  const client = new Client(
    { name: "sdk-client", version: "1.0.0" },
    { capabilities: { elicitation: { form: {} } } },
  );
  return { client, transport };
}

function textOf(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  return result.content[0].text;
}

// Settles once `predicate` holds for a value pushed with `push`.
function waiter() {
  const seen = [];
  let wake = () => {};
  return {
    push(value) {
      seen.push(value);
      wake();
    },
    async until(predicate) {
      for (;;) {
        const found = seen.find(predicate);
        if (found) return found;
        await new Promise((resolve) => (wake = resolve));
      }
    },
  };
}

let failed = false;
const { client, transport } = connect();
try {
  const answers = [];
  client.setRequestHandler(ElicitRequestSchema, async (request) => {
    answers.push(request.params.message);
    return { action: answers.length === 1 ? "decline" : "accept" };
  });
  const updates = waiter();
  client.setNotificationHandler(ResourceUpdatedNotificationSchema, (n) => updates.push(n.params.uri));

  await client.connect(transport);
  assert.deepEqual(client.getServerVersion(), { name: "Notes Fixture", version: "1.2.3" });

  const { tools } = await client.listTools();
  assert.deepEqual(
    tools.map((t) => t.name),
    ["delete_note", "get_note", "list_notes", "release_slow", "search_notes", "slow"],
  );
  const del = tools.find((t) => t.name === "delete_note");
  assert.deepEqual(del.annotations, { destructiveHint: true, readOnlyHint: false });
  assert.deepEqual(tools.find((t) => t.name === "search_notes").inputSchema.required, ["query"]);

  const found = await client.callTool({ name: "search_notes", arguments: { query: "Grocer" } });
  assert.equal(found.isError, false);
  assert.deepEqual(JSON.parse(textOf(found)), ["Groceries", "Grocery run"]);
  const missing = await client.callTool({ name: "get_note", arguments: { id: 42 } });
  assert.equal(missing.isError, true);
  assert.equal(textOf(missing), "Invalid input:\n- id: no note has this id");

  const { resources } = await client.listResources();
  assert.deepEqual(resources.map((r) => r.uri), ["app://list_notes"]);
  const { resourceTemplates } = await client.listResourceTemplates();
  assert.deepEqual(
    resourceTemplates.map((t) => t.uriTemplate),
    ["app://get_note/{id}", "app://search_notes/{query}{?limit}"],
  );
  const read = await client.readResource({ uri: "app://get_note/2" });
  assert.equal(read.contents[0].mimeType, "application/json");
  assert.deepEqual(JSON.parse(read.contents[0].text), {
    body: "plant the beans",
    id: 2,
    title: "Garden",
  });

  const { prompts } = await client.listPrompts();
  assert.deepEqual(prompts.map((p) => p.name), ["summarize_note"]);
  const prompt = await client.getPrompt({
    name: "summarize_note",
    arguments: { title: "Garden", style: "ten" },
  });
  assert.equal(prompt.messages[0].content.text, 'Summarize the note titled "Garden" in ten words.');
  const completed = await client.complete({
    ref: { type: "ref/prompt", name: "summarize_note" },
    argument: { name: "title", value: "Gro" },
  });
  assert.deepEqual(completed.completion.values, ["Groceries", "Grocery run"]);
  const variable = await client.complete({
    ref: { type: "ref/resource", uri: "app://search_notes/{query}{?limit}" },
    argument: { name: "query", value: "Gar" },
  });
  assert.deepEqual(variable.completion.values, ["Garden"]);

  // The user declines the first time: nothing is deleted and no change is announced.
  await client.subscribeResource({ uri: "app://list_notes" });
  const declined = await client.callTool({ name: "delete_note", arguments: { id: 2 } });
  assert.equal(declined.isError, true);
  assert.equal(textOf(declined), "The user didn't confirm `delete_note`, so it did not run.");
  assert.match(answers[0], /^sdk-client wants to run `delete_note`\.\n\nDeletes a note for good\./);
  assert.equal((await client.callTool({ name: "get_note", arguments: { id: 2 } })).isError, false);

  const accepted = await client.callTool({ name: "delete_note", arguments: { id: 2 } });
  assert.equal(accepted.isError, false);
  assert.equal(await updates.until((uri) => uri === "app://list_notes"), "app://list_notes");
  const after = await client.readResource({ uri: "app://list_notes" });
  assert.deepEqual(
    JSON.parse(after.contents[0].text).map((n) => n.id),
    [1, 3],
  );

  // A slow call is cancelled by the client; ping and other calls are answered meanwhile.
  const abort = new AbortController();
  const slow = client.callTool({ name: "slow", arguments: {} }, undefined, { signal: abort.signal });
  await client.ping();
  assert.equal((await client.callTool({ name: "list_notes", arguments: {} })).isError, false);
  abort.abort("no longer needed");
  await assert.rejects(slow);
  assert.equal((await client.callTool({ name: "release_slow", arguments: {} })).isError, false);
  await client.ping();
} catch (e) {
  failed = true;
  console.error(e);
} finally {
  await client.close();
}

// A second process serves on its own and starts from the fixture's notes again.
if (!failed) {
  const second = connect();
  try {
    await second.client.connect(second.transport);
    const read = await second.client.readResource({ uri: "app://list_notes" });
    assert.equal(JSON.parse(read.contents[0].text).length, 3);
  } catch (e) {
    failed = true;
    console.error(e);
  } finally {
    await second.client.close();
  }
}

// With a running instance whose endpoint is open, `--mcp` relays to it: a note one bridged
// client deletes is gone for the next, which a headless server would still have.
if (!failed) {
  const instance = spawn(exe, ["--fixture", "--endpoint"], {
    env: privateEnv,
    stdio: ["pipe", "pipe", "inherit"],
  });
  try {
    await new Promise((resolve, reject) => {
      instance.stdout.once("data", resolve);
      instance.once("exit", () => reject(new Error("the instance ended before it was ready")));
    });
    const first = connect();
    first.client.setRequestHandler(ElicitRequestSchema, async () => ({ action: "accept" }));
    await first.client.connect(first.transport);
    assert.equal(first.client.getServerVersion().name, "Notes Fixture");
    const gone = await first.client.callTool({ name: "delete_note", arguments: { id: 1 } });
    assert.equal(gone.isError, false);
    await first.client.close();

    const second = connect();
    await second.client.connect(second.transport);
    const read = await second.client.readResource({ uri: "app://list_notes" });
    assert.deepEqual(JSON.parse(read.contents[0].text).map((n) => n.id), [2, 3]);
    await second.client.close();
  } catch (e) {
    failed = true;
    console.error(e);
  } finally {
    instance.stdin.end();
    await new Promise((resolve) => (instance.exitCode !== null ? resolve() : instance.once("exit", resolve)));
  }
}
rmSync(home, { recursive: true, force: true });

if (failed) process.exit(1);
console.log("framework_server_test: ok");
