// The editor's trace replay beside three general-purpose CRDT libraries in
// Node: diamond-types, Yjs and Loro replay the same editing trace, one
// transaction per trace transaction, then encode their document and load it
// back into a new one (until its text can be read). build/bin/editing_trace
// runs in the same invocation, a round of it before each round of the peers,
// so every figure has its reference from the same run.
//
// The machine's speed changes by more than half for seconds at a time (a
// busy neighbour on the shared cores slows every memory access, the editor's
// and the peers' alike), so the two sides are compared round by round: in
// each round the editor's best of its three runs and, right after it, each
// peer's best of three runs (one for a peer slower than a second). Each peer
// is warmed up first, untimed (its WebAssembly is compiled in tiers while it
// runs), as the editor's machine code is ready from the start. A figure
// against a peer is the median over the rounds, and its ratio the median of
// the rounds' ratios, with their spread.
//
// Usage: node crdt_peers.mjs EDITING_TRACE_BINARY TRACE.json.gz
//
// Standard output: the editor's own line (each figure the best of the
// rounds), then one JSON line per peer ({"figure":"peer_apply","peer":NAME,
// "value": median apply ms,"ref_ms": the editor's median apply_ms,"ratio",
// ...,"encode_ms","load_ms","bytes","ok"}), then the editor's figures against
// the fastest peer (`editor_apply_vs_peer`, `editor_remote_vs_peer`) and its
// stored snapshot against Yjs's encoding (`editor_stored_vs_yjs`, both
// deflated as the repository stores a snapshot: raw deflate at level 6). The
// table goes to standard error.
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

function runEditor() {
  const run = spawnSync(binary, [tracePath], { encoding: 'utf8', maxBuffer: 1 << 20 });
  if (run.status !== 0) {
    process.stderr.write(run.stderr || '');
    console.error(`crdt_peers: ${binary} failed`);
    process.exit(1);
  }
  return JSON.parse(run.stdout.split('\n').find((l) => l.startsWith('{"figure":"editing_trace"')));
}

const rounds = 7;
const fmt = (x, d = 1) => x.toFixed(d);
const median = (xs) => {
  const v = [...xs].sort((a, b) => a - b);
  const m = v.length >> 1;
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
};
const state = peers.map((peer) => ({ peer, lib: peer.lib(), applies: [], encode: Infinity, load: Infinity,
                                     bytes: null, ok: true, spent: 0, once: 0 }));
// Warm-up: untimed runs until three are done or three seconds spent.
for (const s of state) {
  const t0 = Date.now();
  for (let k = 0; k < 3 && Date.now() - t0 < 3000; ++k) {
    const [ta] = timeMs(() => s.peer.apply(s.lib));
    s.once = ta;
  }
}
let editor = null;
const editorRounds = [];
for (let round = 0; round < rounds; ++round) {
  const e = runEditor();
  editorRounds.push(e);
  if (!editor) editor = { ...e };
  else {
    for (const k of ['ref_ms', 'apply_ms', 'remote_ms', 'encode_ms', 'decode_ms']) editor[k] = Math.min(editor[k], e[k]);
    editor.ok &&= e.ok;
  }
  for (const s of state) {
    // Fewer rounds for a peer once it has spent 20 s, so that a slow one
    // does not hold up the run.
    if (s.applies.length > 0 && s.spent >= 20000) {
      s.applies.push(null);
      continue;
    }
    const t0 = Date.now();
    const { peer, lib } = s;
    let best = Infinity;
    let doc = null;
    for (let k = 0; k < (s.once < 1000 ? 3 : 1); ++k) {
      const [ta, d] = timeMs(() => peer.apply(lib));
      best = Math.min(best, ta);
      doc = d;
    }
    s.ok &&= peer.text(lib, doc) === trace.endContent;
    const [te, enc] = timeMs(() => peer.encode(lib, doc));
    const [tl, loaded] = timeMs(() => peer.text(lib, peer.load(lib, enc)));
    s.ok &&= loaded === trace.endContent;
    s.applies.push(best);
    s.encode = Math.min(s.encode, te);
    s.load = Math.min(s.load, tl);
    s.bytes = enc.length;
    s.deflated = deflateRawSync(enc, { level: 6 }).length;
    s.spent += Date.now() - t0;
  }
}
editor.value = editor.apply_ms;
editor.ratio = +(editor.apply_ms / editor.ref_ms).toPrecision(4);
console.log(JSON.stringify(editor));

// An editor figure against a peer's apply over the rounds both ran: the
// medians, the median of the rounds' ratios and their spread.
function paired(key, s) {
  const pairs = editorRounds.map((e, r) => [e[key], s.applies[r]]).filter(([, p]) => p !== null);
  const ratios = pairs.map(([e, p]) => e / p);
  return {
    value: median(pairs.map(([e]) => e)), ref: median(pairs.map(([, p]) => p)), ratio: median(ratios),
    inverse: median(pairs.map(([e, p]) => p / e)),
    spread: { rounds: pairs.length, ratio_min: +Math.min(...ratios).toPrecision(4),
              ratio_max: +Math.max(...ratios).toPrecision(4),
              value_min: +fmt(Math.min(...pairs.map(([e]) => e)), 3), value_max: +fmt(Math.max(...pairs.map(([e]) => e)), 3),
              ref_min: +fmt(Math.min(...pairs.map(([, p]) => p)), 3), ref_max: +fmt(Math.max(...pairs.map(([, p]) => p)), 3) },
  };
}

const results = [];
for (const s of state) {
  // Loading runs until the text can be read (a lazy loader pays on the
  // first read).
  const { encode, load, bytes, deflated, ok } = s;
  const vs = paired('apply_ms', s);
  const r = { name: s.peer.name, apply: vs.ref, encode, load, bytes, deflated, ok, state: s };
  results.push(r);
  console.log(JSON.stringify({
    figure: 'peer_apply', peer: s.peer.name, trace: name, value: +fmt(vs.ref, 3), unit: 'ms',
    ref_ms: +fmt(vs.value, 3), ratio: +vs.inverse.toPrecision(4),
    encode_ms: +fmt(encode, 3), load_ms: +fmt(load, 3), bytes, deflated_bytes: deflated, ok, rounds: vs.spread.rounds,
  }));
}

const fastest = results.filter((r) => r.ok).reduce((a, b) => (b.apply < a.apply ? b : a), results[0]);
const yjs = results.find((r) => r.name === 'yjs');
const line = (figure, value, unit, ref, refName, extra, ratio = value / ref) =>
  console.log(JSON.stringify({ figure, trace: name, value, unit, [refName]: ref,
                               ratio: +ratio.toPrecision(4), ...extra }));
const vsApply = paired('apply_ms', fastest.state);
const vsRemote = paired('remote_ms', fastest.state);
line('editor_apply_vs_peer', +fmt(vsApply.value, 3), 'ms', +fmt(vsApply.ref, 3), 'ref_ms',
     { peer: fastest.name, ...vsApply.spread }, vsApply.ratio);
line('editor_remote_vs_peer', +fmt(vsRemote.value, 3), 'ms', +fmt(vsRemote.ref, 3), 'ref_ms',
     { peer: fastest.name, ...vsRemote.spread }, vsRemote.ratio);
// Like with like: the editor's snapshot as the repository stores it
// (deflated) against Yjs's update deflated the same way.
line('editor_stored_vs_yjs', editor.stored_bytes, 'bytes', yjs.deflated, 'ref_bytes',
     { snapshot_bytes: editor.snapshot_bytes, ref_raw_bytes: yjs.bytes });

const rows = [
  ['', 'apply ms', 'remote ms', 'encode ms', 'load ms', 'bytes', 'deflated', 'ok'],
  ['editor (best)', fmt(editor.apply_ms), fmt(editor.remote_ms), fmt(editor.encode_ms), fmt(editor.decode_ms),
   String(editor.snapshot_bytes), String(editor.stored_bytes), String(editor.ok)],
  ['editor (median)', fmt(vsApply.value), fmt(vsRemote.value), '', '', '', '', ''],
  ['sequence alone', fmt(editor.ref_ms), '', '', '', '', '', ''],
  ...results.map((r) => [`${r.name} (median)`, fmt(r.apply), '', fmt(r.encode), fmt(r.load), String(r.bytes),
                         String(r.deflated), String(r.ok)]),
];
const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => r[i].length)));
console.error(`${name}: ${trace.txns.length} transactions${astral ? ' (text above U+FFFF)' : ''}`);
for (const r of rows) console.error(r.map((c, i) => (i === 0 ? c.padEnd(widths[i]) : c.padStart(widths[i]))).join('  '));
const rounds_of = (v) => v.map((x) => (x === null ? '-' : fmt(x))).join(' ');
console.error(`rounds: editor apply ${rounds_of(editorRounds.map((e) => e.apply_ms))}; remote ${rounds_of(editorRounds.map((e) => e.remote_ms))}; ` +
              `${fastest.name} ${rounds_of(fastest.state.applies)}`);
console.error(`apply against ${fastest.name}: ratio ${fmt(vsApply.ratio, 3)} (rounds ${vsApply.spread.ratio_min}–${vsApply.spread.ratio_max}); ` +
              `remote: ${fmt(vsRemote.ratio, 3)} (${vsRemote.spread.ratio_min}–${vsRemote.spread.ratio_max})`);
