// Runs the end-to-end scripts of one shard of e2e/shards.json in turn (the
// tests `frontend_e2e_SHARD`), or of every shard when none is named. Without
// a Chromium it exits with 77, which CTest reports as skipped. Each shard
// keeps its screenshots in ARTIFACT_DIR/SHARD/ and those of failed steps in
// ARTIFACT_DIR/SHARD/failures/, so that shards can run side by side.
// Usage: node e2e/run.mjs PLUMWICK_EXE ARTIFACT_DIR [SHARD]
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { browserPath, haveBrowser } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const [exe, artifacts, only] = process.argv.slice(2);
const { helpers, shards } = JSON.parse(readFileSync(join(here, 'shards.json'), 'utf8'));

// A script in no shard would never run, one in two would run twice.
const listed = Object.values(shards).flat();
const problems = readdirSync(here)
  .filter((f) => f.endsWith('.mjs') && !helpers.includes(f))
  .flatMap((f) => {
    const n = listed.filter((s) => s === f).length;
    return n === 1 ? [] : [`${f} is in ${n} shards of e2e/shards.json`];
  });
for (const s of listed) if (!readdirSync(here).includes(s)) problems.push(`${s} of e2e/shards.json does not exist`);
if (only !== undefined && !(only in shards)) problems.push(`no shard named "${only}" in e2e/shards.json`);
if (problems.length) {
  for (const p of problems) console.log(p);
  process.exit(1);
}
if (!haveBrowser()) {
  console.log(`skipped: no Chromium at ${browserPath} (install the chromium package or set PLUMWICK_CHROMIUM)`);
  process.exit(77);
}
// Each script limits its own steps; this only stops one that hangs outside them.
const limitMs = ((Number(process.env.PLUMWICK_E2E_LIMIT_S) || 180) + 60) * 1000;
let failed = 0;
for (const name of only === undefined ? Object.keys(shards) : [only]) {
  const dir = join(artifacts, name);
  rmSync(join(dir, 'failures'), { recursive: true, force: true });
  const before = failed;
  for (const script of shards[name]) {
    console.log(`== ${script}`);
    const t0 = Date.now();
    const r = spawnSync(process.execPath, [join(here, script), exe, dir], { stdio: 'inherit', timeout: limitMs, killSignal: 'SIGKILL' });
    if (r.status !== 0) {
      failed++;
      console.log(`FAILED ${script}${r.signal ? ` (stopped by ${r.signal})` : ''}`);
    } else console.log(`passed ${script} in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
  }
  console.log(`screenshots in ${dir}${failed > before ? `, failed steps in ${join(dir, 'failures')}` : ''}`);
}
process.exit(failed ? 1 : 0);
