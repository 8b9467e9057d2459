// Runs every end-to-end script in turn (the test `frontend_e2e`). Without a
// Chromium it exits with 77, which CTest reports as skipped. Screenshots of
// failed steps are kept in ARTIFACT_DIR/failures/.
// Usage: node e2e/run.mjs PLUMWICK_EXE ARTIFACT_DIR
import { spawnSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { browserPath, haveBrowser } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const [exe, artifacts] = process.argv.slice(2);
if (!haveBrowser()) {
  console.log(`skipped: no Chromium at ${browserPath} (install the chromium package or set PLUMWICK_CHROMIUM)`);
  process.exit(77);
}
rmSync(join(artifacts, 'failures'), { recursive: true, force: true });
// Each script limits its own steps; this only stops one that hangs outside them.
const limitMs = ((Number(process.env.PLUMWICK_E2E_LIMIT_S) || 180) + 60) * 1000;
let failed = 0;
for (const script of ['smoke.mjs', 'frame.mjs', 'editor.mjs', 'blocks.mjs', 'editing.mjs', 'look.mjs', 'offline.mjs', 'route.mjs', 'views.mjs', 'database.mjs', 'dblayout.mjs', 'filejobs.mjs', 'browserfiles.mjs', 'account.mjs', 'remote.mjs', 'team.mjs', 'teamtexts.mjs', 'refused.mjs', 'suite.mjs', 'templates.mjs']) {
  console.log(`== ${script}`);
  const t0 = Date.now();
  const r = spawnSync(process.execPath, [join(here, script), exe, artifacts], { stdio: 'inherit', timeout: limitMs, killSignal: 'SIGKILL' });
  if (r.status !== 0) {
    failed++;
    console.log(`FAILED ${script}${r.signal ? ` (stopped by ${r.signal})` : ''}`);
  } else console.log(`passed ${script} in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
}
console.log(`screenshots in ${artifacts}${failed ? `, failed steps in ${join(artifacts, 'failures')}` : ''}`);
process.exit(failed ? 1 : 0);
