// Renders every generated Markdown document of the pack with a real Markdown renderer (marked,
// GitHub-flavoured, pinned in this folder's package-lock.json) and checks that the outside text
// inside them stayed text: the headings, task items, links and summary quote the generator meant,
// nothing more, and no HTML passed through.
//
//   node check.mjs <the test_mox_artefacts executable>

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";
import { marked } from "marked";

const suite = process.argv[2];
assert.ok(suite, "usage: node check.mjs <test_mox_artefacts>");

const ENTITIES = { "&lt;": "<", "&gt;": ">", "&amp;": "&", "&quot;": '"', "&#39;": "'" };
const decode = (text) => text.replace(/&(lt|gt|amp|quot|#39);/g, (e) => ENTITIES[e]);

// The text a reader sees of inline tokens; raw HTML fails the check.
function plain(tokens) {
  return tokens
    .map((t) => {
      switch (t.type) {
        case "html":
          throw new Error(`raw HTML reached the document: ${t.raw}`);
        case "escape":
          return t.text;
        case "codespan":
          return decode(t.text);
        case "br":
          return "\n";
        case "checkbox":
          return "";
        case "text":
          return t.tokens ? plain(t.tokens) : decode(t.text);
        default:
          return t.tokens ? plain(t.tokens) : decode(t.text ?? "");
      }
    })
    .join("");
}

function structure(markdown) {
  const found = { headings: [], tasks: [], links: [], quote: null, others: [] };
  const tokens = marked.lexer(markdown, { gfm: true });
  const visit = (list) => {
    for (const t of list) {
      if (t.type === "html") throw new Error(`raw HTML reached the document: ${t.raw}`);
      if (t.type === "heading") found.headings.push([t.depth, plain(t.tokens)]);
      if (t.type === "blockquote") found.quote = plain(t.tokens[0].tokens);
      if (t.type === "link") found.links.push([plain(t.tokens), t.href]);
      if (t.type === "list") {
        for (const item of t.items) {
          if (item.task) {
            assert.equal(item.checked, false, "a task item starts unticked");
            found.tasks.push(plain(item.tokens).trim());
          }
        }
      }
      if (t.tokens) visit(t.tokens);
      if (t.items) visit(t.items);
    }
  };
  visit(tokens);
  return found;
}

const folder = mkdtempSync(join(tmpdir(), "mox-markdown-"));
try {
  execFileSync(suite, ["--gtest_filter=MarkdownSamples.*"], {
    env: { ...process.env, TAVRO_ARTEFACT_SAMPLES: folder },
    stdio: ["ignore", "ignore", "inherit"],
  });
  const manifest = JSON.parse(readFileSync(join(folder, "manifest.json"), "utf8"));
  assert.equal(manifest.length, 4, "one entry per document");
  for (const doc of manifest) {
    const markdown = readFileSync(join(folder, doc.file), "utf8");
    assert.ok(!markdown.includes("\r"), `${doc.file}: line feeds only`);
    assert.ok(markdown.endsWith("\n"), `${doc.file}: the last line ends with a line feed`);
    const got = structure(markdown);
    assert.deepEqual(got.headings, doc.headings, `${doc.file}: headings`);
    assert.deepEqual(got.tasks, doc.tasks, `${doc.file}: task items`);
    assert.deepEqual(got.links, doc.links, `${doc.file}: links`);
    assert.equal(got.quote, doc.quote, `${doc.file}: summary quote`);
    const html = marked.parse(markdown, { gfm: true });
    for (const tag of ["<script", "<img", "<b>", "<i>", 'href="javascript:']) {
      assert.ok(!html.includes(tag), `${doc.file}: ${tag} in the rendered HTML`);
    }
    console.log(`ok ${doc.file}: ${got.headings.length} headings, ${got.tasks.length} tasks, ` +
                `${got.links.length} links`);
  }
} finally {
  rmSync(folder, { recursive: true, force: true });
}
