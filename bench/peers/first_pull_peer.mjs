// A new device's first pull of the sync benchmark's pages, done the Yjs way:
// a server on the loopback holds one Yjs update per page (made here, untimed,
// as a first device would have pushed them), and a client that has nothing
// asks for the list of pages, then for their updates a page of 100 at a
// time, one request after another, and applies each into a document of its
// own. Both run in separate Node processes, as our device and the test
// server do. Timed as build/bin/sync times its first pull: from the first
// request until the last page is applied; the reference is the server's own
// time answering the same requests.
//
// A page is a Y.Doc with its title in the map "meta" and its paragraphs in
// the array "blocks" (a Y.Map per block: "type" and a Y.Text "text").
// Nothing is signed, sealed, stored on disk or indexed for search, which
// our device does: the comparison leans towards Yjs.
//
// Usage: node first_pull_peer.mjs PAGES.json (as build/bin/sync writes it:
// {"pages": [{"title": "...", "paragraphs": ["...", ...]}, ...]})
//
// Standard output: one line,
// {"figure":"yjs_first_pull","value":ms,"unit":"ms","ref_ms":server ms,"ratio",...}
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const Y = require('yjs');
const kBatch = 100;

function serve(pagesPath) {
  const { pages } = JSON.parse(readFileSync(pagesPath, 'utf8'));
  const ids = [];
  const updates = [];
  pages.forEach((p, i) => {
    const doc = new Y.Doc();
    doc.transact(() => {
      doc.getMap('meta').set('title', p.title);
      const blocks = doc.getArray('blocks');
      for (const para of p.paragraphs) {
        const block = new Y.Map();
        block.set('type', 'p');
        block.set('text', new Y.Text(para));
        blocks.push([block]);
      }
    });
    ids.push(`page-${i}`);
    updates.push(Y.encodeStateAsUpdate(doc));
  });
  let answerNs = 0n;
  let requests = 0;
  const server = http.createServer((req, res) => {
    const t0 = process.hrtime.bigint();
    const url = new URL(req.url, 'http://localhost');
    if (url.pathname === '/docs') {
      res.setHeader('content-type', 'application/json');
      res.end(JSON.stringify({ docs: ids }));
    } else if (url.pathname === '/updates') {
      // The updates of the pages from `from` on, each as its id's length
      // (u32), the id, the update's length (u32) and the update.
      const from = Number(url.searchParams.get('from') || 0);
      const parts = [];
      for (let i = from; i < Math.min(ids.length, from + kBatch); ++i) {
        const id = Buffer.from(ids[i]);
        const head = Buffer.alloc(4);
        head.writeUInt32LE(id.length);
        const len = Buffer.alloc(4);
        len.writeUInt32LE(updates[i].length);
        parts.push(head, id, len, updates[i]);
      }
      res.setHeader('content-type', 'application/octet-stream');
      res.end(Buffer.concat(parts));
    } else if (url.pathname === '/time') {
      res.end(JSON.stringify({ answerMs: Number(answerNs) / 1e6, requests }));
      return;
    } else {
      res.statusCode = 404;
      res.end();
    }
    answerNs += process.hrtime.bigint() - t0;
    ++requests;
  });
  server.keepAliveTimeout = 60000;
  server.listen(0, '127.0.0.1', () => console.log(String(server.address().port)));
}

const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
function get(port, path) {
  return new Promise((resolve, reject) => {
    http
      .get({ host: '127.0.0.1', port, path, agent }, (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve(Buffer.concat(chunks)));
      })
      .on('error', reject);
  });
}

async function pull(pagesPath) {
  const server = spawn(process.execPath, [fileURLToPath(import.meta.url), '--serve', pagesPath], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const port = await new Promise((resolve, reject) => {
    server.stdout.once('data', (d) => resolve(Number(String(d).trim())));
    server.once('exit', () => reject(new Error('the Yjs server did not start')));
  });
  try {
    const t0 = process.hrtime.bigint();
    const { docs: ids } = JSON.parse(String(await get(port, '/docs')));
    const docs = new Map();
    for (let from = 0; from < ids.length; from += kBatch) {
      const body = await get(port, `/updates?from=${from}`);
      for (let at = 0; at < body.length; ) {
        const idLen = body.readUInt32LE(at);
        const id = body.toString('utf8', at + 4, at + 4 + idLen);
        at += 4 + idLen;
        const len = body.readUInt32LE(at);
        const update = body.subarray(at + 4, at + 4 + len);
        at += 4 + len;
        const doc = new Y.Doc();
        Y.applyUpdate(doc, update);
        docs.set(id, doc);
      }
    }
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    const { answerMs, requests } = JSON.parse(String(await get(port, '/time')));
    // Every page arrived with its title and text.
    const { pages } = JSON.parse(readFileSync(pagesPath, 'utf8'));
    let ok = docs.size === pages.length;
    pages.forEach((p, i) => {
      const doc = docs.get(`page-${i}`);
      const blocks = doc ? doc.getArray('blocks').toArray() : [];
      ok &&= doc?.getMap('meta').get('title') === p.title && blocks.length === p.paragraphs.length &&
        blocks.every((b, k) => b.get('text').toString() === p.paragraphs[k]);
    });
    console.log(JSON.stringify({ figure: 'yjs_first_pull', value: +ms.toFixed(2), unit: 'ms',
                                 ref_ms: +answerMs.toFixed(3), ratio: +(ms / answerMs).toPrecision(4),
                                 requests, pages: docs.size, ok }));
    if (!ok) process.exitCode = 1;
  } finally {
    agent.destroy();
    server.kill();
  }
}

const args = process.argv.slice(2);
if (args[0] === '--serve') serve(args[1]);
else if (args[0]) await pull(args[0]);
else {
  console.error('usage: first_pull_peer PAGES.json');
  process.exit(2);
}
