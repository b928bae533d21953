// A name server that answers no name and writes down every one it is asked for: each query over
// UDP or TCP adds a line "<name> <type>" to the log, and is answered NXDOMAIN (a query it cannot
// read, FORMERR). with-nameserver makes it the only name server of the commands it runs.
//
//   node nameserver.mjs <address> <port> <log> <ready>
//
// <ready> is written once both sockets listen.

import dgram from "node:dgram";
import fs from "node:fs";
import net from "node:net";

const [address, portText, logPath, readyPath] = process.argv.slice(2);
if (!readyPath) {
  console.error("usage: node nameserver.mjs <address> <port> <log> <ready>");
  process.exit(2);
}
const port = Number(portText);
const log = fs.openSync(logPath, "a");

const TYPES = { 1: "A", 2: "NS", 5: "CNAME", 6: "SOA", 12: "PTR", 15: "MX", 16: "TXT", 28: "AAAA",
                33: "SRV", 64: "SVCB", 65: "HTTPS" };

// The question of a query: its name (labels joined by dots, bytes outside printable ASCII
// escaped as \DDD) and type, and where the question ends; nothing when the message is not a
// query with one readable question.
function question(message) {
  if (message.length < 12) return null;
  const flags = message.readUInt16BE(2);
  if (flags & 0x8000 || message.readUInt16BE(4) < 1) return null;
  const labels = [];
  let at = 12;
  for (;;) {
    if (at >= message.length) return null;
    const size = message[at];
    if (size === 0) break;
    if (size > 63 || at + 1 + size > message.length) return null;  // compression or truncation
    let label = "";
    for (const byte of message.subarray(at + 1, at + 1 + size)) {
      label += byte > 0x20 && byte < 0x7f && byte !== 0x5c
        ? String.fromCharCode(byte)
        : `\\${String(byte).padStart(3, "0")}`;
    }
    labels.push(label);
    at += 1 + size;
  }
  at += 1;
  if (at + 4 > message.length) return null;
  const type = message.readUInt16BE(at);
  return { name: labels.join(".") || ".", type: TYPES[type] ?? String(type), end: at + 4 };
}

// The answer to a query: its id and question sent back with no records, NXDOMAIN when the
// question could be read, else FORMERR.
function answer(message) {
  const asked = question(message);
  if (asked) fs.writeSync(log, `${asked.name} ${asked.type}\n`);
  else fs.writeSync(log, `(unreadable query of ${message.length} bytes)\n`);
  const reply = Buffer.alloc(asked ? asked.end : 12);
  if (message.length >= 2) message.copy(reply, 0, 0, 2);
  const recursion = message.length >= 3 ? message[2] & 0x01 : 0;  // RD, as asked
  reply[2] = 0x80 | recursion;                                      // QR
  reply[3] = 0x80 | (asked ? 3 : 1);                                // RA, RCODE
  if (asked) {
    reply.writeUInt16BE(1, 4);
    message.copy(reply, 12, 12, asked.end);
  }
  return reply;
}

const udp = dgram.createSocket(address.includes(":") ? "udp6" : "udp4");
udp.on("message", (message, peer) => udp.send(answer(message), peer.port, peer.address));

// Over TCP each message has a two-byte length before it.
const tcp = net.createServer((socket) => {
  let pending = Buffer.alloc(0);
  socket.on("data", (data) => {
    pending = Buffer.concat([pending, data]);
    while (pending.length >= 2 && pending.length >= 2 + pending.readUInt16BE(0)) {
      const message = pending.subarray(2, 2 + pending.readUInt16BE(0));
      pending = pending.subarray(2 + message.length);
      const reply = answer(message);
      const size = Buffer.alloc(2);
      size.writeUInt16BE(reply.length);
      socket.write(Buffer.concat([size, reply]));
    }
  });
  socket.on("error", () => socket.destroy());
});

let listening = 0;
const listened = () => {
  if (++listening === 2) fs.writeFileSync(readyPath, `${address} ${port}\n`);
};
udp.bind(port, address, listened);
tcp.listen(port, address, listened);
for (const signal of ["SIGTERM", "SIGINT"]) {
  process.on(signal, () => {
    fs.closeSync(log);
    process.exit(0);
  });
}
