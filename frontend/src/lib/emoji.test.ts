import { beforeEach, describe, expect, it } from 'vitest';
import { buildTable, loadEmoji, randomEmoji, recentEmoji, rememberEmoji, searchEmoji } from './emoji';
import { emojiFiles } from '../../tools/emoji_files.mjs';

const list = '☕\t3\t0.6\n🍰\t3\t0.6\n🐈\t2\t0.7\n🏁\t8\t0.6\n';
const en = 'hot beverage\tcoffee|drink|tea\nshortcake\tcake|dessert\ncat\tanimal|pet\nchequered flag\trace\n';
const fr = 'boisson chaude\tcafé|thé\ngâteau\tdessert|pâtisserie\nchat\tanimal\n\n';

describe('emoji table', () => {
  it('names in the language, falling back to English line by line', () => {
    const t = buildTable(list, fr, en);
    expect(t.map((e) => e.name)).toEqual(['boisson chaude', 'gâteau', 'chat', 'chequered flag']);
    expect(buildTable(list, '', en)[0].name).toBe('hot beverage');
  });
  it('finds accented names without accents, needs every word, ranks prefix matches first', () => {
    const t = buildTable(list, fr, en);
    expect(searchEmoji(t, 'Cafe').map((e) => e.char)).toEqual(['☕']);
    expect(searchEmoji(t, 'dessert cake').map((e) => e.char)).toEqual(['🍰']);
    expect(searchEmoji(t, 'animal').map((e) => e.char)).toEqual(['🐈']);
    expect(searchEmoji(t, 'cha').map((e) => e.char)).toEqual(['🐈', '☕']);
    expect(searchEmoji(t, 'ake').map((e) => e.char)).toEqual(['🍰']);
    expect(searchEmoji(t, '  ')).toEqual([]);
  });
  it('counts a names file that fails to load as missing', async () => {
    const fetcher = (async (url: string) => url.endsWith('names-id.txt')
      ? { ok: false, text: async () => '<!doctype html>' }
      : { ok: true, text: async () => (url.endsWith('emoji.txt') ? list : en) }) as unknown as typeof fetch;
    const t = await loadEmoji('id', fetcher);
    expect(t.map((e) => e.name)).toEqual(['hot beverage', 'shortcake', 'cat', 'chequered flag']);
  });
  it('never picks a flag at random', () => {
    const t = buildTable(list, '', en);
    expect(randomEmoji(t, () => 0.999)?.char).toBe('🐈');
  });
});

describe('recent emoji', () => {
  beforeEach(() => localStorage.clear());
  it('moves a repeated choice to the front and keeps 24', () => {
    for (let i = 0; i < 25; i++) rememberEmoji(String.fromCodePoint(0x1f600 + i));
    expect(recentEmoji()).toHaveLength(24);
    expect(recentEmoji().at(-1)).toBe(String.fromCodePoint(0x1f601));
    rememberEmoji(String.fromCodePoint(0x1f605));
    expect(recentEmoji()[0]).toBe(String.fromCodePoint(0x1f605));
    expect(new Set(recentEmoji()).size).toBe(24);
  });
  it('reads unreadable storage as empty', () => {
    localStorage.setItem('plumn.emojiRecent', '{oops');
    expect(recentEmoji()).toEqual([]);
  });
});

describe('generated emoji files', () => {
  it('keep every names file aligned with the list', () => {
    const files = emojiFiles('node_modules/emojibase-data');
    const lines = (s: string) => s.split('\n').length;
    const n = lines(files['emoji/emoji.txt']);
    expect(n).toBeGreaterThan(1800);
    for (const [path, text] of Object.entries(files)) expect(lines(text), path).toBe(n);
    expect(files['emoji/emoji.txt'].split('\n')[0]).toMatch(/^\S+\t[0-8]\t[\d.]+$/);
    expect(Object.keys(files)).not.toContain('emoji/names-id.txt');
  }, 60000);
});
