// The emoji list, its names in the interface language, searching, and the
// recently chosen emoji.

export interface Emoji { char: string; group: number; name: string; search: string }

/** Lower-cased, decomposed and without combining marks: "Café" and "cafe" meet. */
export function fold(text: string): string {
  return text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
}

/** The table from the list file and the names files (either names text may be empty). */
export function buildTable(list: string, names: string, english: string): Emoji[] {
  const own = names.split('\n');
  const en = english.split('\n');
  const out: Emoji[] = [];
  list.split('\n').forEach((line, i) => {
    const [char, group] = line.split('\t');
    if (!char) return;
    const mine = own[i] ?? '';
    const base = en[i] ?? '';
    const name = (mine.split('\t')[0] || base.split('\t')[0] || '').trim();
    const search = fold(`${mine.replace('\t', '|')}|${base.replace('\t', '|')}|`);
    out.push({ char, group: Number(group) || 0, name, search });
  });
  return out;
}

async function text(url: string, fetcher: typeof fetch): Promise<string> {
  try {
    const res = await fetcher(url);
    return res.ok ? await res.text() : '';
  } catch {
    return '';
  }
}

const tables = new Map<string, Promise<Emoji[]>>();

/** Loads (once per language) the list and names; a missing names file counts as empty. */
export function loadEmoji(lang: string, fetcher: typeof fetch = fetch): Promise<Emoji[]> {
  let t = tables.get(lang);
  if (!t) {
    t = (async () => {
      const [list, en, own] = await Promise.all([
        text('/emoji/emoji.txt', fetcher), text('/emoji/names-en.txt', fetcher),
        lang === 'en' ? Promise.resolve('') : text(`/emoji/names-${lang}.txt`, fetcher),
      ]);
      return buildTable(list, own, en);
    })();
    tables.set(lang, t);
    t.then((list) => { if (!list.length) tables.delete(lang); });
  }
  return t;
}

/** At most 300 emoji holding every word of the query, best matches first. */
export function searchEmoji(table: Emoji[], query: string): Emoji[] {
  const q = fold(query).trim();
  if (!q) return [];
  const words = q.split(/\s+/);
  const hits: [number, number, Emoji][] = [];
  table.forEach((e, i) => {
    if (!words.every((w) => e.search.includes(w))) return;
    const rank = e.search.startsWith(q) ? 0 : e.search.includes('|' + q) || e.search.includes(' ' + q) ? 1 : 2;
    hits.push([rank, i, e]);
  });
  hits.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  return hits.slice(0, 300).map((h) => h[2]);
}

const RECENT_KEY = 'plumn.emojiRecent';

export function recentEmoji(): string[] {
  try {
    const v = JSON.parse(localStorage.getItem(RECENT_KEY) ?? '[]');
    return Array.isArray(v) ? v.filter((x) => typeof x === 'string').slice(0, 24) : [];
  } catch {
    return [];
  }
}

export function rememberEmoji(char: string): string[] {
  const list = [char, ...recentEmoji().filter((c) => c !== char)].slice(0, 24);
  try { localStorage.setItem(RECENT_KEY, JSON.stringify(list)); } catch { /* storage full or off */ }
  return list;
}

/** A uniformly random emoji of the groups 0 to 7 (never a flag). */
export function randomEmoji(table: Emoji[], random = Math.random): Emoji | null {
  const pool = table.filter((e) => e.group <= 7);
  return pool.length ? pool[Math.floor(random() * pool.length)] : null;
}

export const CATEGORIES: [group: number, char: string, key: string][] = [
  [0, '😀', 'tree_emoji_cat_smileys'], [1, '👋', 'tree_emoji_cat_people'], [2, '🐶', 'tree_emoji_cat_animals'],
  [3, '🍎', 'tree_emoji_cat_food'], [4, '✈️', 'tree_emoji_cat_travel'], [5, '⚽', 'tree_emoji_cat_activities'],
  [6, '💡', 'tree_emoji_cat_objects'], [7, '❤️', 'tree_emoji_cat_symbols'], [8, '🏁', 'tree_emoji_cat_flags'],
];
