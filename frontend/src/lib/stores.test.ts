// The stores' state changes through the stores' own functions only: no view or
// other module assigns to a store's fields. The stores' exported records are
// read-only types, which the type check enforces in .ts files; this check
// covers the components too.
import { describe, expect, it } from 'vitest';

const STORES: Record<string, string> = {
  app: 'lib/app.svelte.ts',
  settings: 'lib/settings.svelte.ts',
  theme: 'lib/theme.svelte.ts',
  accounts: 'lib/accounts.svelte.ts',
  sidebar: 'lib/sidebar.svelte.ts',
  changes: 'lib/changes.svelte.ts',
  avatars: 'lib/avatars.svelte.ts',
  linkStore: 'lib/link.svelte.ts',
};

// Every source of the interface but this file, by its path below src/.
const sources = import.meta.glob<string>(['../**/*.ts', '../**/*.svelte', '!./stores.test.ts'], { query: '?raw', import: 'default', eager: true });

// `store.field = …`, `store.field[key] = …`, `store.field++`, `store.field += …`
// and `Object.assign(store, …)`, with `store` not a member of something else.
const names = Object.keys(STORES).join('|');
const WRITE = new RegExp(String.raw`(?<![\w.$])(${names})\.\w+(?:\[[^\]\n]*\])*\s*(?:=(?![=>])|\+\+|--|[-+*/|&]=)|Object\.assign\(\s*(${names})\s*,`, 'g');

function storeWrites(file: string, text: string): string[] {
  const found: string[] = [];
  for (const m of text.matchAll(WRITE)) {
    const store = m[1] ?? m[2];
    if (STORES[store] !== file) found.push(`${file}: ${m[0]}`);
  }
  return found;
}

// The back-end calls a component makes itself, as "file: name": those it
// imports from lib/api or lib/bridge, and the editor's own (`deps.call`).
const CALLS = new Set(['ac', 'cmd', 'call', 'invoke']);
function backendCalls(file: string, text: string): string[] {
  const found: string[] = [];
  for (const m of text.matchAll(/import\s*\{([^}]*)\}\s*from\s*['"][./]*lib\/(?:api|bridge)['"]/g)) {
    for (const name of m[1].split(',').map((n) => n.trim().split(/\s+as\s+/)[0])) if (CALLS.has(name)) found.push(`${file}: ${name}`);
  }
  for (const _ of text.matchAll(/\bdeps\.call\(/g)) found.push(`${file}: deps.call`);
  return found;
}

describe('stores', () => {
  it('finds the writes it looks for and nothing else', () => {
    const cases: [string, number][] = [
      ['sidebar.kids = {}', 1], ['accounts.active += "x"', 1], ['changes.pages[id] = 1', 1], ['changes.tree++', 1],
      ['Object.assign(settings, { values: {} })', 1],
      ['if (theme.dark === true) x = 1', 0], ['const f = () => sidebar.open', 0], ['r.app = 1', 0], ['my.sidebar.kids = 1', 0],
    ];
    for (const [text, n] of cases) expect(storeWrites('views/X.svelte', text).length, text).toBe(n);
    expect(storeWrites('lib/sidebar.svelte.ts', 'sidebar.kids = {}')).toEqual([]);
  });

  it('are changed through their functions only', () => {
    const files = Object.entries(sources);
    expect(files.length).toBeGreaterThan(50);
    const writes = files.flatMap(([path, text]) => storeWrites(path.replace(/^\.\.\//, ''), text));
    expect(writes).toEqual([]);
  });
});

describe('components', () => {
  it('ask the stores, not the back end', () => {
    expect(backendCalls('views/X.svelte', "  import { ac, cmd as c, openLink, type PageRef } from '../lib/api';\n  import { call } from './lib/bridge';\n  await actions.deps.call('x', {});"))
      .toEqual(['views/X.svelte: ac', 'views/X.svelte: cmd', 'views/X.svelte: call', 'views/X.svelte: deps.call']);
    expect(backendCalls('views/X.svelte', "import { acctView } from '../lib/accounts.svelte'; import { pickPaths } from '../lib/api'; actions.deps.openPage(id);")).toEqual([]);
    const components = Object.entries(sources).filter(([path]) => path.endsWith('.svelte'));
    expect(components.length).toBeGreaterThan(50);
    const direct = components.flatMap(([path, text]) => backendCalls(path.replace(/^\.\.\//, ''), text));
    if (direct.length) throw new Error(`components that call the back end:\n${direct.join('\n')}`);
  });
});
