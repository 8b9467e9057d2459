// The editor's trace replay beside three general-purpose CRDT libraries in
// Node: diamond-types, Yjs and Loro replay the same editing trace, one
// transaction per trace transaction, then encode their document and load it
// back into a new one (until its text can be read). build/bin/editing_trace runs in the same
// invocation, a round of it before each round of the peers (three rounds,
// the best of each figure kept), so every figure has its reference from the
// same run.
//
// Usage: node crdt_peers.mjs EDITING_TRACE_BINARY TRACE.json.gz
//
// Standard output: the editor's own line, then one JSON line per peer
// ({"figure":"peer_apply","peer":NAME,"value":apply ms,"ref_ms": the
// editor's apply_ms,"ratio",...,"encode_ms","load_ms","bytes","ok"}), then
// the editor's figures against the fastest peer (`editor_apply_vs_peer`,
// `editor_remote_vs_peer`) and its stored snapshot against Yjs's encoding
// (`editor_stored_vs_yjs`, both deflated as the repository stores a
// snapshot: raw deflate at level 6). The table goes to standard error.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { deflateRawSync, gunzipSync } from 'node:zlib';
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

// The editor and the peers take turns, a round of each at a time, so that a
// core slowed for a while (a busy neighbour on a shared machine) falls on
// both sides rather than on one: each figure is the best of three rounds.
function runEditor() {
  const run = spawnSync(binary, [tracePath], { encoding: 'utf8', maxBuffer: 1 << 20 });
  if (run.status !== 0) {
    process.stderr.write(run.stderr || '');
    console.error(`crdt_peers: ${binary} failed`);
    process.exit(1);
  }
  return JSON.parse(run.stdout.split('\n').find((l) => l.startsWith('{"figure":"editing_trace"')));
}

const fmt = (x, d = 1) => x.toFixed(d);
const state = peers.map((peer) => ({ peer, lib: peer.lib(), apply: Infinity, encode: Infinity, load: Infinity,
                                     bytes: null, ok: true, spent: 0, rounds: 0 }));
let editor = null;
for (let round = 0; round < 3; ++round) {
  const e = runEditor();
  if (!editor) editor = e;
  else {
    for (const k of ['ref_ms', 'apply_ms', 'remote_ms', 'encode_ms', 'decode_ms']) editor[k] = Math.min(editor[k], e[k]);
    editor.ok &&= e.ok;
  }
  for (const s of state) {
    // Fewer rounds for a peer once it has spent 20 s, so that a slow one
    // does not hold up the run.
    if (s.rounds > 0 && s.spent >= 20000) continue;
    const t0 = Date.now();
    const { peer, lib } = s;
    const [ta, doc] = timeMs(() => peer.apply(lib));
    s.ok &&= peer.text(lib, doc) === trace.endContent;
    const [te, enc] = timeMs(() => peer.encode(lib, doc));
    const [tl, loaded] = timeMs(() => peer.text(lib, peer.load(lib, enc)));
    s.ok &&= loaded === trace.endContent;
    s.apply = Math.min(s.apply, ta);
    s.encode = Math.min(s.encode, te);
    s.load = Math.min(s.load, tl);
    s.bytes = enc.length;
    s.deflated = deflateRawSync(enc, { level: 6 }).length;
    s.spent += Date.now() - t0;
    s.rounds++;
  }
}
editor.value = editor.apply_ms;
editor.ratio = +(editor.apply_ms / editor.ref_ms).toPrecision(4);
console.log(JSON.stringify(editor));

const results = [];
for (const s of state) {
  // The best of its rounds for every step, so that a peer's JIT warm-up and
  // collector do not count against it. Loading runs until the text can be
  // read (a lazy loader pays on the first read).
  const { apply, encode, load, bytes, deflated, ok } = s;
  const r = { name: s.peer.name, apply, encode, load, bytes, deflated, ok };
  results.push(r);
  console.log(JSON.stringify({
    figure: 'peer_apply', peer: s.peer.name, trace: name, value: +fmt(apply, 3), unit: 'ms',
    ref_ms: editor.apply_ms, ratio: +(apply / editor.apply_ms).toPrecision(4),
    encode_ms: +fmt(encode, 3), load_ms: +fmt(load, 3), bytes, deflated_bytes: deflated, ok,
  }));
}

const fastest = results.filter((r) => r.ok).reduce((a, b) => (b.apply < a.apply ? b : a), results[0]);
const yjs = results.find((r) => r.name === 'yjs');
const line = (figure, value, unit, ref, refName, extra) =>
  console.log(JSON.stringify({ figure, trace: name, value, unit, [refName]: ref,
                               ratio: +(value / ref).toPrecision(4), ...extra }));
line('editor_apply_vs_peer', editor.apply_ms, 'ms', +fmt(fastest.apply, 3), 'ref_ms', { peer: fastest.name });
line('editor_remote_vs_peer', editor.remote_ms, 'ms', +fmt(fastest.apply, 3), 'ref_ms', { peer: fastest.name });
// Like with like: the editor's snapshot as the repository stores it
// (deflated) against Yjs's update deflated the same way.
line('editor_stored_vs_yjs', editor.stored_bytes, 'bytes', yjs.deflated, 'ref_bytes',
     { snapshot_bytes: editor.snapshot_bytes, ref_raw_bytes: yjs.bytes });

const rows = [
  ['', 'apply ms', 'remote ms', 'encode ms', 'load ms', 'bytes', 'deflated', 'ok'],
  ['editor', fmt(editor.apply_ms), fmt(editor.remote_ms), fmt(editor.encode_ms), fmt(editor.decode_ms),
   String(editor.snapshot_bytes), String(editor.stored_bytes), String(editor.ok)],
  ['sequence alone', fmt(editor.ref_ms), '', '', '', '', '', ''],
  ...results.map((r) => [r.name, fmt(r.apply), '', fmt(r.encode), fmt(r.load), String(r.bytes), String(r.deflated),
                         String(r.ok)]),
];
const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => r[i].length)));
console.error(`${name}: ${trace.txns.length} transactions${astral ? ' (text above U+FFFF)' : ''}`);
for (const r of rows) console.error(r.map((c, i) => (i === 0 ? c.padEnd(widths[i]) : c.padStart(widths[i]))).join('  '));
