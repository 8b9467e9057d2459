// The folders below src/ stand in levels, and a module imports only from its
// own folder or a lower one, so that no two folders import each other. Tests
// may mount anything; type-only imports (erased from the build) may name a
// higher folder's data types, as the command table in lib/api.ts does.
import { describe, expect, it } from 'vitest';

// Lowest first; the files at the top of src/ (App.svelte, main.ts) sit above all.
const LEVELS = ['styles', 'i18n', 'lib', 'widgets', 'db', 'editor', 'views'];

const sources = import.meta.glob<string>(['./**/*.ts', './**/*.svelte', '!./**/*.test.ts'], { query: '?raw', import: 'default', eager: true });

// The relative paths a source imports at run time (static, re-exported and dynamic).
function valueImports(text: string): string[] {
  const found: string[] = [];
  const statements = /(?:^|[\n;])\s*(import|export)\s+(type\s+)?(?:[^'"`;]*?\s+from\s+)?['"]([^'"]+)['"]/g;
  for (const m of text.matchAll(statements)) if (!m[2]) found.push(m[3]);
  for (const m of text.matchAll(/\bimport\(\s*['"]([^'"]+)['"]\s*\)/g)) found.push(m[1]);
  return found.filter((p) => p.startsWith('.'));
}

// The folder below src/ that a path (relative to src/) lies in, or '' for a file at the top.
const folderOf = (path: string) => (path.includes('/') ? path.slice(0, path.indexOf('/')) : '');

function resolve(from: string, rel: string): string {
  const parts = from.split('/').slice(0, -1);
  for (const p of rel.split('/')) {
    if (p === '..') parts.pop();
    else if (p !== '.') parts.push(p);
  }
  return parts.join('/');
}

// Each import that goes to a higher folder, as "file -> import".
function upward(files: [string, string][]): string[] {
  const level = (folder: string) => (folder === '' ? LEVELS.length : LEVELS.indexOf(folder));
  return files.flatMap(([file, text]) => valueImports(text).flatMap((rel) => {
    const to = folderOf(resolve(file, rel));
    return level(to) > level(folderOf(file)) ? [`${file} -> ${rel}`] : [];
  }));
}

describe('folder levels', () => {
  it('reads the imports a module runs', () => {
    const text = [
      "import { a } from '../lib/a';", "import type { B } from '../db/b';", "export { c } from './c';",
      "import Icon from '../widgets/Icon.svelte';", "import '../styles/app.css';", "import { x } from 'svelte';",
      "const m = await import('../views/Late.svelte');", "export type { D } from '../editor/d';",
    ].join('\n');
    expect(valueImports(text)).toEqual(['../lib/a', './c', '../widgets/Icon.svelte', '../styles/app.css', '../views/Late.svelte']);
    expect(upward([['db/X.svelte', text]])).toEqual(['db/X.svelte -> ../views/Late.svelte']);
    expect(upward([['lib/y.ts', "import { z } from '../editor/z';"], ['Main.svelte', "import V from './views/V.svelte';"]])).toEqual(['lib/y.ts -> ../editor/z']);
  });

  it('hold: every folder is placed, and no import goes up', () => {
    const files = Object.entries(sources).map(([path, text]): [string, string] => [path.replace(/^\.\//, ''), text]);
    expect(files.length).toBeGreaterThan(50);
    const folders = new Set(files.map(([f]) => folderOf(f)).filter((f) => f !== '' && f !== 'node_modules'));
    expect([...folders].filter((f) => !LEVELS.includes(f))).toEqual([]);
    const up = upward(files);
    if (up.length) throw new Error(`imports from a higher folder:\n${up.join('\n')}`);
  });
});
