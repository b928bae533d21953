// Drives `tavro-mox mcp` with the official MCP client library over stdio: initialize, list the
// tools, audit a page of a loopback site and check its robots.txt. Exits non-zero on any
// failed assertion. The executable is named by TAVRO_MOX_EXE.

import assert from "node:assert/strict";
import http from "node:http";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const exe = process.env.TAVRO_MOX_EXE;
if (!exe) {
  console.error("client_test: TAVRO_MOX_EXE is not set");
  process.exit(2);
}

const PAGE = `<!doctype html>
<html lang="en">
<head><title>Loopback test page</title>
<meta name="description" content="A small page served on loopback for the MCP client test."></head>
<body><main><h1>Loopback test page</h1>
<h2>What is this page?</h2>
<p>It is a short page that the client test serves so the audit has something real to read.</p>
</main></body>
</html>`;

const site = http.createServer((req, res) => {
  if (req.url === "/robots.txt") {
    res.writeHead(200, { "content-type": "text/plain" });
    res.end("User-agent: GPTBot\nDisallow: /\n\nUser-agent: *\nAllow: /\n");
  } else if (req.url === "/page") {
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end(PAGE);
  } else {
    res.writeHead(404, { "content-type": "text/plain" });
    res.end("not found");
  }
});
await new Promise((resolve) => site.listen(0, "127.0.0.1", resolve));
const pageUrl = `http://127.0.0.1:${site.address().port}/page`;

const transport = new StdioClientTransport({
  command: exe,
  args: ["mcp"],
  env: { ...process.env, TAVRO_MOX_ALLOW_PRIVATE: "1" },
  stderr: "inherit",
});
const client = new Client({ name: "tavro-mox-client-test", version: "1.0.0" });

function textOf(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  return result.content[0].text;
}

let failed = false;
try {
  await client.connect(transport);
  assert.equal(client.getServerVersion().name, "tavro-mox");

  const { tools } = await client.listTools();
  assert.deepEqual(
    tools.map((t) => t.name),
    ["analyze_page", "robots_check"],
  );

  const audit = await client.callTool({ name: "analyze_page", arguments: { url: pageUrl } });
  const auditText = textOf(audit);
  assert.equal(audit.isError, false, auditText);
  assert.ok(auditText.startsWith(pageUrl), auditText);
  assert.ok(auditText.includes("score"), auditText);

  const robots = await client.callTool({
    name: "robots_check",
    arguments: { url: pageUrl, agent: "GPTBot" },
  });
  const robotsText = textOf(robots);
  assert.equal(robots.isError, false, robotsText);
  assert.ok(robotsText.includes("NOT allowed"), robotsText);
} catch (error) {
  console.error("client_test:", error);
  failed = true;
} finally {
  await client.close().catch(() => {});
  site.close();
}
process.exit(failed ? 1 : 0);
