// The editor's trace replay beside three general-purpose CRDT libraries in
// Node: diamond-types, Yjs and Loro replay the same editing trace, one
// transaction per trace transaction, then encode their document and load it
// back into a new one (until its text can be read). build/bin/editing_trace runs first, in the same
// invocation, so every figure has its reference from the same run.
//
// Usage: node crdt_peers.mjs EDITING_TRACE_BINARY TRACE.json.gz
//
// Standard output: the editor's own line, then one JSON line per peer
// ({"figure":"peer_apply","peer":NAME,"value":apply ms,"ref_ms": the
// editor's apply_ms,"ratio",...,"encode_ms","load_ms","bytes","ok"}), then
// the editor's figures against the fastest peer (`editor_apply_vs_peer`,
// `editor_remote_vs_peer`) and its stored snapshot against Yjs's encoding
// (`editor_stored_vs_yjs`). The table goes to standard error.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';
import { createRequire } from 'node:module';
import { basename } from 'node:path';

const require = createRequire(import.meta.url);
const [binary, tracePath] = process.argv.slice(2);
if (!binary || !tracePath) {
  console.error('usage: crdt_peers EDITING_TRACE_BINARY TRACE.json.gz');
  process.exit(2);
}

const trace = JSON.parse(gunzipSync(readFileSync(tracePath)).toString('utf8'));
const name = basename(tracePath).split('.')[0];
// Trace positions count code points; Yjs counts UTF-16 code units. They agree
// while the trace holds nothing above U+FFFF.
const astral = trace.txns.some((t) => t.patches.some((p) => /[\u{10000}-\u{10FFFF}]/u.test(p[2])));

function timeMs(f) {
  const t0 = process.hrtime.bigint();
  const r = f();
  return [Number(process.hrtime.bigint() - t0) / 1e6, r];
}

// Each peer: apply(trace) -> doc, text(doc), encode(doc) -> bytes, load(bytes) -> doc.
const peers = [
  {
    name: 'diamond-types',
    lib: () => require('diamond-types-node'),
    apply(dt) {
      const doc = new dt.Doc('bench');
      for (const txn of trace.txns)
        for (const [pos, del, ins] of txn.patches) {
          if (del > 0) doc.del(pos, del);
          if (ins !== '') doc.ins(pos, ins);
        }
      return doc;
    },
    text: (dt, doc) => doc.get(),
    encode: (dt, doc) => doc.toBytes(),
    load: (dt, bytes) => dt.Doc.fromBytes(bytes, 'load'),
  },
  {
    name: 'yjs',
    lib: () => require('yjs'),
    apply(Y) {
      const doc = new Y.Doc();
      const text = doc.getText('text');
      const units = (cp) => (astral ? String.fromCodePoint(...Array.from(text.toString()).slice(0, cp)).length : cp);
      for (const txn of trace.txns)
        doc.transact(() => {
          for (const [pos, del, ins] of txn.patches) {
            if (del > 0) {
              const a = units(pos);
              text.delete(a, units(pos + del) - a);
            }
            if (ins !== '') text.insert(units(pos), ins);
          }
        });
      return doc;
    },
    text: (Y, doc) => doc.getText('text').toString(),
    encode: (Y, doc) => Y.encodeStateAsUpdate(doc),
    load(Y, bytes) {
      const doc = new Y.Doc();
      Y.applyUpdate(doc, bytes);
      return doc;
    },
  },
  {
    name: 'loro',
    lib: () => require('loro-crdt'),
    apply(loro) {
      const doc = new loro.LoroDoc();
      doc.setPeerId(1);
      const text = doc.getText('text');
      for (const txn of trace.txns) {
        for (const [pos, del, ins] of txn.patches) {
          if (del > 0) text.delete(pos, del);
          if (ins !== '') text.insert(pos, ins);
        }
        doc.commit();
      }
      return doc;
    },
    text: (loro, doc) => doc.getText('text').toString(),
    encode: (loro, doc) => doc.export({ mode: 'snapshot' }),
    load: (loro, bytes) => loro.LoroDoc.fromSnapshot(bytes),
  },
];

// The editor first, so its figures and the peers' come from one invocation.
const run = spawnSync(binary, [tracePath], { encoding: 'utf8', maxBuffer: 1 << 20 });
if (run.status !== 0) {
  process.stderr.write(run.stderr || '');
  console.error(`crdt_peers: ${binary} failed`);
  process.exit(1);
}
const editorLine = run.stdout.split('\n').find((l) => l.startsWith('{"figure":"editing_trace"'));
const editor = JSON.parse(editorLine);
console.log(editorLine);

const fmt = (x, d = 1) => x.toFixed(d);
const results = [];
for (const peer of peers) {
  const lib = peer.lib();
  // Best of three runs for every step (fewer once 20 s are spent), so that a
  // peer's JIT warm-up and collector do not count against it. Loading runs
  // until the text can be read (a lazy loader pays on the first read).
  let apply = Infinity, encode = Infinity, load = Infinity, bytes = null, ok = true;
  const t0 = Date.now();
  for (let i = 0; i < 3 && (i === 0 || Date.now() - t0 < 20000); ++i) {
    const [ta, doc] = timeMs(() => peer.apply(lib));
    ok &&= peer.text(lib, doc) === trace.endContent;
    const [te, enc] = timeMs(() => peer.encode(lib, doc));
    const [tl, loaded] = timeMs(() => peer.text(lib, peer.load(lib, enc)));
    ok &&= loaded === trace.endContent;
    apply = Math.min(apply, ta);
    encode = Math.min(encode, te);
    load = Math.min(load, tl);
    bytes = enc.length;
  }
  const r = { name: peer.name, apply, encode, load, bytes, ok };
  results.push(r);
  console.log(JSON.stringify({
    figure: 'peer_apply', peer: peer.name, trace: name, value: +fmt(apply, 3), unit: 'ms',
    ref_ms: editor.apply_ms, ratio: +(apply / editor.apply_ms).toPrecision(4),
    encode_ms: +fmt(encode, 3), load_ms: +fmt(load, 3), bytes, ok,
  }));
}

const fastest = results.filter((r) => r.ok).reduce((a, b) => (b.apply < a.apply ? b : a), results[0]);
const yjs = results.find((r) => r.name === 'yjs');
const line = (figure, value, unit, ref, refName, extra) =>
  console.log(JSON.stringify({ figure, trace: name, value, unit, [refName]: ref,
                               ratio: +(value / ref).toPrecision(4), ...extra }));
line('editor_apply_vs_peer', editor.apply_ms, 'ms', +fmt(fastest.apply, 3), 'ref_ms', { peer: fastest.name });
line('editor_remote_vs_peer', editor.remote_ms, 'ms', +fmt(fastest.apply, 3), 'ref_ms', { peer: fastest.name });
line('editor_stored_vs_yjs', editor.stored_bytes, 'bytes', yjs.bytes, 'ref_bytes',
     { snapshot_bytes: editor.snapshot_bytes });

const rows = [
  ['', 'apply ms', 'remote ms', 'encode ms', 'load ms', 'bytes', 'ok'],
  ['editor', fmt(editor.apply_ms), fmt(editor.remote_ms), fmt(editor.encode_ms), fmt(editor.decode_ms),
   `${editor.stored_bytes} stored (${editor.snapshot_bytes} text)`, String(editor.ok)],
  ['sequence alone', fmt(editor.ref_ms), '', '', '', '', ''],
  ...results.map((r) => [r.name, fmt(r.apply), '', fmt(r.encode), fmt(r.load), String(r.bytes), String(r.ok)]),
];
const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => r[i].length)));
console.error(`${name}: ${trace.txns.length} transactions${astral ? ' (text above U+FFFF)' : ''}`);
for (const r of rows) console.error(r.map((c, i) => (i === 0 ? c.padEnd(widths[i]) : c.padStart(widths[i]))).join('  '));
