// What the window suites share to stand in for the outside world on loopback: an HTTP server on
// a free port of 127.0.0.1, the pages of a small garden site, and a server's access log.

import http from "node:http";

// Serves `handler` on a free loopback port: { server, base } once it listens.
export function serve(handler) {
  const server = http.createServer(handler);
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve({ server, base: `http://127.0.0.1:${server.address().port}` })),
  );
}

// A paragraph long enough for the analyser to count as body text.
export const paragraph = (text) =>
  `<p>${text} Gardeners who keep notes through the season learn what their own soil needs, ` +
  "and small changes made early in spring save a great deal of work by the end of summer.</p>";

// A garden page: its title (also its heading and the start of its description), body and the
// links of its navigation.
export const gardenPage = (title, body, links) => `<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<title>${title}</title>
<meta name="description" content="${title}: practical advice for small vegetable gardens from Greenleaf.">
</head><body>
<header><nav>${links.map((href) => `<a href="${href}">${href}</a>`).join(" ")}</nav></header>
<main><article>
<h1>${title}</h1>
${body}
</article></main>
</body></html>`;

// An OpenAI Responses reply whose web search returned `cited` and whose answer, `text`, cites it.
export const citingAnswer = (cited, text) => ({
  id: "resp_1",
  object: "response",
  model: "gpt-e2e",
  status: "completed",
  output: [
    { type: "web_search_call", id: "ws_1", status: "completed", action: { type: "search", query: "q", sources: [{ type: "url", url: cited }] } },
    {
      type: "message",
      id: "msg_1",
      role: "assistant",
      content: [{ type: "output_text", text, annotations: [{ type: "url_citation", start_index: 0, end_index: 1, url: cited, title: "Pricing" }] }],
    },
  ],
});
const GPTBOT = "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; GPTBot/1.2; +https://openai.com/gptbot)";
const CLAUDEBOT = "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; ClaudeBot/1.0; +claudebot@anthropic.com)";
const PERPLEXITY =
  "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; PerplexityBot/1.0; +https://perplexity.ai/perplexitybot)";
const BROWSER = "Mozilla/5.0 (X11; Linux x86_64; rv:123.0) Gecko/20100101 Firefox/123.0";
const UNKNOWN_BOT = "SproutCrawler/2.1 (+https://sprout.example/bot)";

// An access log in combined log format: four days of March 2026 in the order a server writes
// them, the second day quiet for GPTBot; one GPTBot visit comes from outside the ranges its
// operator publishes, and one of its visits is answered with a redirect.
export function accessLog() {
  const entries = [];
  const visit = (ip, day, hour, pathName, status, agent) =>
    entries.push({
      at: day * 100 + hour,
      text:
        `${ip} - - [${String(day).padStart(2, "0")}/Mar/2026:${String(hour).padStart(2, "0")}:14:07 +0000] ` +
        `"GET ${pathName} HTTP/1.1" ${status} 5120 "-" "${agent}"`,
    });
  for (const day of [1, 3, 4]) {
    for (let n = 0; n < day; n++) visit(`203.0.113.${10 + n}`, day, 8 + n, "/guide", 200, GPTBOT);
  }
  visit("198.51.100.7", 4, 20, "/pricing", 404, GPTBOT);
  visit("203.0.113.30", 4, 21, "/old-guide", 301, GPTBOT);
  for (const day of [1, 2, 3, 4]) {
    visit("192.0.2.40", day, 11, "/", 200, CLAUDEBOT);
    visit("192.0.2.41", day, 12, "/guide", 200, CLAUDEBOT);
  }
  visit("192.0.2.90", 2, 9, "/guide", 200, PERPLEXITY);
  for (let n = 0; n < 20; n++) visit(`198.51.100.${20 + n}`, 1 + (n % 4), 14, "/", 200, BROWSER);
  visit("192.0.2.77", 3, 16, "/feed.xml", 200, UNKNOWN_BOT);
  entries.sort((a, b) => a.at - b.at);
  return entries.map((e) => e.text).join("\n") + "\n";
}
