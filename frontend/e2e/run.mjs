// Runs every end-to-end script in turn (the test `frontend_e2e`). Without a
// Chromium it exits with 77, which CTest reports as skipped.
// Usage: node e2e/run.mjs PLUMWICK_EXE ARTIFACT_DIR
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { browserPath, haveBrowser } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const [exe, artifacts] = process.argv.slice(2);
if (!haveBrowser()) {
  console.log(`skipped: no Chromium at ${browserPath} (install the chromium package or set PLUMWICK_CHROMIUM)`);
  process.exit(77);
}
let failed = 0;
for (const script of ['smoke.mjs', 'editor.mjs']) {
  console.log(`== ${script}`);
  const r = spawnSync(process.execPath, [join(here, script), exe, artifacts], { stdio: 'inherit' });
  if (r.status !== 0) failed++;
}
console.log(`screenshots in ${artifacts}`);
process.exit(failed ? 1 : 0);
