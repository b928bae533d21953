// What the window suites share to stand in for the outside world on loopback: an HTTP server on
// a free port of 127.0.0.1, and the pages of a small garden site.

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
