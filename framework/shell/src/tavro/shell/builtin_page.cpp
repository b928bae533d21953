// The framework's built-in page and its script: what a window shows when the application has no
// "index.html" of its own. The page is a card that tries the page protocol: three commands
// (`greet`, `add`, `system_info`), the round trip of 200 events (`emit_echo` and the event
// "echo") and a burst of 1000 events (`burst` and the event "burst"). The script speaks
// MessagePack itself and long-polls `/__events`, waiting after a failure for a delay that starts
// at 100 ms and doubles up to 2 s. It is a separate same-origin file because the page's policy
// allows scripts only from the page's origin.

#include <cstdint>
#include <span>
#include <string_view>

#include "tavro/shell/assets.hpp"

namespace tavro::shell::assets {

namespace {

// The script finds its elements by id, so the ids here are a contract with it. A button needs a
// matching output element: an error thrown behind "add" is written to "add-out", and "system-info"
// writes to "system-info-out". If a button id were missing, the script's lookup would give null,
// the listener call would throw while the module loads, and the event poll, started on the
// script's last line, would not begin. The script tag sits last and is a module, which browsers
// run after parsing, so every element exists by then. "Starting…" stays in the footer until the
// first poll succeeds or fails.
constexpr std::string_view page = R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tavro</title>
<style>
  :root { color-scheme: light dark; --fg: #1d2330; --muted: #5d6678; --bg: #eef1f6;
          --card: #ffffff; --line: #d9dee8; --accent: #3867d6; --bad: #c0392b; }
  @media (prefers-color-scheme: dark) {
    :root { --fg: #e6e9ef; --muted: #9aa3b5; --bg: #151821; --card: #1f2430; --line: #2f3645;
            --accent: #7ea2ff; --bad: #ff7a6b; }
  }
  * { box-sizing: border-box; }
  body { margin: 0; min-height: 100vh; display: grid; place-items: center; padding: 24px;
         font: 14px/1.45 system-ui, -apple-system, "Segoe UI", sans-serif; color: var(--fg);
         background: var(--bg); }
  main { width: min(720px, 100%); background: var(--card); border: 1px solid var(--line);
         border-radius: 14px; padding: 28px 32px; box-shadow: 0 10px 30px rgb(0 0 0 / 0.08); }
  h1 { margin: 0; font-size: 26px; letter-spacing: -0.02em; }
  h1 span { color: var(--accent); }
  p.lead { margin: 4px 0 20px; color: var(--muted); }
  section { border-top: 1px solid var(--line); padding: 14px 0 6px; }
  h2 { margin: 0 0 8px; font-size: 14px; text-transform: uppercase; letter-spacing: 0.06em;
       color: var(--muted); }
  .row { display: flex; gap: 8px; flex-wrap: wrap; align-items: center; margin-bottom: 8px; }
  input { font: inherit; padding: 5px 8px; border: 1px solid var(--line); border-radius: 6px;
          background: transparent; color: inherit; width: 9em; }
  button { font: inherit; padding: 5px 12px; border: 0; border-radius: 6px; cursor: pointer;
           background: var(--accent); color: #fff; }
  button:disabled { opacity: 0.5; cursor: default; }
  pre { margin: 0 0 8px; padding: 8px 10px; min-height: 2.2em; border-radius: 6px;
        background: var(--bg); overflow: auto; white-space: pre-wrap; word-break: break-word;
        font: 12px/1.4 ui-monospace, "SF Mono", Menlo, monospace; }
  pre.error { color: var(--bad); }
  footer { margin-top: 10px; color: var(--muted); font-size: 12px; }
</style>
</head>
<body>
<main>
  <h1><span>Tavro</span> is running</h1>
  <p class="lead">This application has no page of its own yet, so the framework shows this one.
    It tries the protocol between the page and the back end.</p>
  <section>
    <h2>Commands</h2>
    <div class="row"><button id="greet">greet</button><input id="greet-name" value="World"></div>
    <pre id="greet-out"></pre>
    <div class="row"><button id="add">add</button><input id="add-a" type="number" value="2">
      <input id="add-b" type="number" value="3"></div>
    <pre id="add-out"></pre>
    <div class="row"><button id="system-info">system_info</button></div>
    <pre id="system-info-out"></pre>
  </section>
  <section>
    <h2>Events</h2>
    <div class="row"><button id="echo">Round trip of 200 events</button></div>
    <pre id="echo-out"></pre>
    <div class="row"><button id="burst">Burst of 1000 events</button></div>
    <pre id="burst-out"></pre>
  </section>
  <footer id="status">Starting…</footer>
</main>
<script type="module" src="/tavro-fallback.js"></script>
</body>
</html>
)html";

// The encoder picks the shortest integer form: 200 becomes cc c8, 300 becomes cd 01 2c and -5 the
// single byte fb. The decoder keeps 64-bit integers beyond the safe range as BigInt, so no digits
// are lost. The echo test registers its listener before sending the command, because the event may
// arrive before the reply; if the command fails, the pending wait gets an empty catch so that its
// later timeout is not an unhandled rejection. With 200 sorted times the median is index ceil(100)
// - 1 = 99 and the 95th percentile index 189. The poll starts last, after the buttons are wired.
constexpr std::string_view script = R"js(// The built-in page's protocol check.
const shell = globalThis.__TAVRO__ || {};
const token = typeof shell.token === "string" ? shell.token : "";
const digits = "0123456789abcdefghijklmnopqrstuvwxyz";
const random = new Uint8Array(8);
crypto.getRandomValues(random);
const clientId = "fallback-" + Array.from(random, (b) => digits[b % 36]).join("");
const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// ---- MessagePack ------------------------------------------------------------------------------
const utf8 = new TextEncoder();
const fromUtf8 = new TextDecoder();

function encode(value) {
  const out = [];
  const bytes = (...b) => { for (const x of b) out.push(x & 0xff); };
  const be = (n, size) => { for (let i = size - 1; i >= 0; i--) out.push(Number((BigInt(n) >> BigInt(8 * i)) & 0xffn)); };
  const put = (v) => {
    if (v === null || v === undefined) return bytes(0xc0);
    if (v === true || v === false) return bytes(v ? 0xc3 : 0xc2);
    if (typeof v === "bigint") {
      if (v >= 0n) { bytes(0xcf); return be(v, 8); }
      bytes(0xd3); return be(BigInt.asUintN(64, v), 8);
    }
    if (typeof v === "number") {
      if (Number.isSafeInteger(v)) {
        if (v >= 0) {
          if (v < 0x80) return bytes(v);
          if (v <= 0xff) return bytes(0xcc, v);
          if (v <= 0xffff) { bytes(0xcd); return be(v, 2); }
          if (v <= 0xffffffff) { bytes(0xce); return be(v, 4); }
          bytes(0xcf); return be(v, 8);
        }
        if (v >= -32) return bytes(0xe0 | (v + 32));
        if (v >= -0x80) return bytes(0xd0, v);
        if (v >= -0x8000) { bytes(0xd1); return be(BigInt.asUintN(16, BigInt(v)), 2); }
        if (v >= -0x80000000) { bytes(0xd2); return be(BigInt.asUintN(32, BigInt(v)), 4); }
        bytes(0xd3); return be(BigInt.asUintN(64, BigInt(v)), 8);
      }
      const f = new DataView(new ArrayBuffer(8));
      f.setFloat64(0, v);
      bytes(0xcb);
      for (let i = 0; i < 8; i++) out.push(f.getUint8(i));
      return;
    }
    if (typeof v === "string") {
      const s = utf8.encode(v);
      if (s.length < 32) bytes(0xa0 | s.length);
      else if (s.length <= 0xff) bytes(0xd9, s.length);
      else if (s.length <= 0xffff) { bytes(0xda); be(s.length, 2); }
      else { bytes(0xdb); be(s.length, 4); }
      for (const b of s) out.push(b);
      return;
    }
    if (v instanceof Uint8Array) {
      if (v.length <= 0xff) bytes(0xc4, v.length);
      else if (v.length <= 0xffff) { bytes(0xc5); be(v.length, 2); }
      else { bytes(0xc6); be(v.length, 4); }
      for (const b of v) out.push(b);
      return;
    }
    if (Array.isArray(v)) {
      if (v.length < 16) bytes(0x90 | v.length);
      else if (v.length <= 0xffff) { bytes(0xdc); be(v.length, 2); }
      else { bytes(0xdd); be(v.length, 4); }
      for (const x of v) put(x);
      return;
    }
    const entries = Object.entries(v);
    if (entries.length < 16) bytes(0x80 | entries.length);
    else if (entries.length <= 0xffff) { bytes(0xde); be(entries.length, 2); }
    else { bytes(0xdf); be(entries.length, 4); }
    for (const [k, x] of entries) { put(k); put(x); }
  };
  put(value);
  return new Uint8Array(out);
}

function decode(buf) {
  const view = new DataView(buf.buffer, buf.byteOffset, buf.byteLength);
  let at = 0;
  const take = (n) => { if (at + n > buf.length) throw new Error("truncated MessagePack"); const p = at; at += n; return p; };
  const u = (n) => {
    const p = take(n);
    if (n === 1) return view.getUint8(p);
    if (n === 2) return view.getUint16(p);
    if (n === 4) return view.getUint32(p);
    const big = view.getBigUint64(p);
    return big <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(big) : big;
  };
  const i64 = () => { const big = view.getBigInt64(take(8)); return Number.isSafeInteger(Number(big)) ? Number(big) : big; };
  const str = (n) => fromUtf8.decode(buf.subarray(take(n), at));
  const bin = (n) => buf.slice(take(n), at);
  const arr = (n) => { const a = []; for (let i = 0; i < n; i++) a.push(get()); return a; };
  const map = (n) => { const m = {}; for (let i = 0; i < n; i++) { const k = get(); m[String(k)] = get(); } return m; };
  const ext = (n) => { const type = view.getInt8(take(1)); return { type, data: bin(n) }; };
  const get = () => {
    const b = u(1);
    if (b < 0x80) return b;
    if (b >= 0xe0) return b - 0x100;
    if ((b & 0xf0) === 0x80) return map(b & 0x0f);
    if ((b & 0xf0) === 0x90) return arr(b & 0x0f);
    if ((b & 0xe0) === 0xa0) return str(b & 0x1f);
    switch (b) {
      case 0xc0: return null;
      case 0xc2: return false;
      case 0xc3: return true;
      case 0xc4: return bin(u(1));
      case 0xc5: return bin(u(2));
      case 0xc6: return bin(u(4));
      case 0xc7: return ext(u(1));
      case 0xc8: return ext(u(2));
      case 0xc9: return ext(u(4));
      case 0xca: return view.getFloat32(take(4));
      case 0xcb: return view.getFloat64(take(8));
      case 0xcc: return u(1);
      case 0xcd: return u(2);
      case 0xce: return u(4);
      case 0xcf: return u(8);
      case 0xd0: return view.getInt8(take(1));
      case 0xd1: return view.getInt16(take(2));
      case 0xd2: return view.getInt32(take(4));
      case 0xd3: return i64();
      case 0xd4: return ext(1);
      case 0xd5: return ext(2);
      case 0xd6: return ext(4);
      case 0xd7: return ext(8);
      case 0xd8: return ext(16);
      case 0xd9: return str(u(1));
      case 0xda: return str(u(2));
      case 0xdb: return str(u(4));
      case 0xdc: return arr(u(2));
      case 0xdd: return arr(u(4));
      case 0xde: return map(u(2));
      case 0xdf: return map(u(4));
    }
    throw new Error("not MessagePack: 0x" + b.toString(16));
  };
  return get();
}

// ---- the protocol -----------------------------------------------------------------------------
const headers = (more) => ({ "x-tavro-token": token, "x-tavro-client-id": clientId, ...more });

async function call(name, args) {
  const res = await fetch("/__cmd/" + name, {
    method: "POST",
    headers: headers({ "content-type": "application/msgpack" }),
    body: encode(args),
  });
  if (res.headers.get("x-tavro-status") === "ok") {
    const body = new Uint8Array(await res.arrayBuffer());
    return body.length ? decode(body) : null;
  }
  const text = await res.text();
  const kind = res.headers.get("x-tavro-error-kind");
  throw new Error((kind ? kind + ": " : "") + (text || "status " + res.status));
}

const listeners = new Map();
function on(name, fn) {
  if (!listeners.has(name)) listeners.set(name, new Set());
  listeners.get(name).add(fn);
  return () => listeners.get(name).delete(fn);
}

async function poll() {
  let delay = 100;
  for (;;) {
    try {
      const res = await fetch("/__events", { headers: headers({}) });
      if (res.headers.get("x-tavro-status") !== "ok") throw new Error(await res.text());
      const batch = decode(new Uint8Array(await res.arrayBuffer())) || [];
      for (const [name, payload] of batch) {
        for (const fn of listeners.get(name) || []) fn(payload);
      }
      delay = 100;
      $("status").textContent = "Client " + clientId + " · listening for events";
    } catch (e) {
      $("status").textContent = "Event poll failed (" + e.message + "); retrying in " + delay + " ms";
      await sleep(delay);
      delay = Math.min(delay * 2, 2000);
    }
  }
}

// ---- the card ---------------------------------------------------------------------------------
const json = (v) => JSON.stringify(v, (k, x) => (typeof x === "bigint" ? x.toString()
  : x instanceof Uint8Array ? Array.from(x) : x), 2);

function show(id, text, failed) {
  const out = $(id);
  out.textContent = text;
  out.classList.toggle("error", !!failed);
}

function button(id, run) {
  $(id).addEventListener("click", async () => {
    $(id).disabled = true;
    try { await run(); } catch (e) { show(id + "-out", e.message, true); }
    $(id).disabled = false;
  });
}

button("greet", async () => show("greet-out", json(await call("greet", [$("greet-name").value || "World"]))));
button("add", async () => {
  const a = Number($("add-a").value || 2);
  const b = Number($("add-b").value || 3);
  show("add-out", json(await call("add", [a, b])));
});
button("system-info", async () => show("system-info-out", json(await call("system_info", []))));

function nextEvent(name, accept, ms) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => { off(); reject(new Error("no \"" + name + "\" event within " + ms + " ms")); }, ms);
    const off = on(name, (payload) => {
      if (!accept(payload)) return;
      clearTimeout(timer);
      off();
      resolve(payload);
    });
  });
}

button("echo", async () => {
  const times = [];
  for (let n = 1; n <= 200; n++) {
    const started = performance.now();
    const back = nextEvent("echo", (p) => Number(p) === n, 5000);
    try { await call("emit_echo", [n]); } catch (e) { back.catch(() => {}); throw e; }
    await back;
    times.push(performance.now() - started);
    if (n % 20 === 0) show("echo-out", n + " of 200…");
  }
  times.sort((x, y) => x - y);
  const ms = (v) => v.toFixed(2) + " ms";
  const at = (q) => times[Math.min(times.length - 1, Math.ceil(q * times.length) - 1)];
  const mean = times.reduce((s, v) => s + v, 0) / times.length;
  show("echo-out", "count " + times.length + "\naverage " + ms(mean) + "\nmedian " + ms(at(0.5)) +
    "\n95th percentile " + ms(at(0.95)) + "\nmaximum " + ms(times[times.length - 1]));
});

button("burst", async () => {
  let count = 0;
  const off = on("burst", () => { count++; });
  try {
    await call("burst", [1000]);
    await sleep(60);
  } finally {
    off();
  }
  show("burst-out", count + " of 1000 \"burst\" events by 60 ms after the call returned");
});

if (!token) show("greet-out", "No token was injected into this page (__TAVRO__.token).", true);
poll();
)js";

// Wraps a text that is already in memory as an Asset without copying its bytes: the span handed on
// points straight into `text`. The characters must therefore outlive every use of that span. Both
// callers meet this by passing views of string literals, which live as long as the program; a view
// of a local std::string would leave the span dangling once that string is destroyed. The caller
// also picks the MIME type, since nothing here looks at the content. An empty text would give an
// empty span, not an error.
Asset builtin(std::string_view text, std::string_view mime) {
  // The literals are char data while the span is built over std::uint8_t, so the pointer is
  // converted and the bytes stay as they are. Reading characters through an unsigned byte type is
  // allowed by the aliasing rules, and const is kept because literals must not be written to. The
  // page and the script both hold characters outside ASCII: "…" is the three bytes e2 80 a6 in
  // UTF-8, which a signed char would show as negative values. A reinterpret_cast is not allowed in
  // a constant expression, so this helper cannot simply be made constexpr.
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  // The length comes from the view, so the literal's terminating zero is not part of the body. The
  // views are built from plain literals, whose length is found by searching for the first zero
  // character; a zero byte placed inside either text would silently cut off everything after it.
  // The values fill Asset by position, so a change to the order of its fields has to be followed
  // here. The last one is an empty optional: a built-in file supplies no value for it.
  return Asset{mime, std::span(data, text.size()), std::nullopt};
}

}  // namespace

// Gives the HTML card on its own; the script it refers to is a second request, answered from
// builtin_script. Whoever serves this page must also serve that script from the same origin, or
// the card appears with dead buttons and a footer that stays at "Starting…". Repeated calls
// describe the same static bytes and touch no shared mutable state, so the result does not depend
// on the calling thread.
Asset builtin_page() {
  // "index.html" is used here only to choose the MIME type; no file of that name is looked up. The
  // type follows from the name and not from the markup, so the name has to keep an HTML ending:
  // with another type a browser could show the source as text or download it instead of rendering
  // the card.
  return builtin(page, mime_for("index.html"));
}

// The counterpart of builtin_page, and useful only together with it. The page's script tag spells
// the path "/tavro-fallback.js" out as a literal instead of building it from builtin_script_name,
// so renaming the file means changing the constant and the tag together. If only one changes, the
// browser asks for a name that no longer matches, and the protocol check does not start.
Asset builtin_script() {
  // The MIME type is derived from the same constant that names the file, so its ".js" ending
  // matters beyond the address. Browsers enforce a JavaScript MIME type for module scripts and
  // refuse to run one that arrives as anything else, and the page loads this text with
  // type="module".
  return builtin(script, mime_for(builtin_script_name));
}

}  // namespace tavro::shell::assets
