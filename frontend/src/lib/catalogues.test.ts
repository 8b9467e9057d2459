// Every catalogue carries exactly the English keys (less app_name), with the
// same placeholders, and plural objects with exactly its language's categories.
import { afterEach, describe, expect, it } from 'vitest';
import { byteSize, dayDate, shortDate } from './format';
import en from '../i18n/en';
import { i18n, LANGUAGES, loadLanguage, msg, msgPlural } from './i18n.svelte';

const modules = import.meta.glob<{ default: Record<string, string | Record<string, string>> }>(['../i18n/*.ts', '!../i18n/en.ts'], { eager: true });
const langOf = (path: string) => path.slice('../i18n/'.length, -3);
const placeholders = (text: string) => [...new Set(text.match(/%(\d+\$)?[sd]/g) ?? [])].sort();
const forms = (e: string | Record<string, string>) => (typeof e === 'string' ? [e] : Object.values(e));
const englishKeys = Object.keys(en).filter((k) => k !== 'app_name').sort();

describe('catalogues', () => {
  it('exist for every listed language and nothing else', () => {
    const files = Object.keys(modules).map(langOf).sort();
    expect(files).toEqual(LANGUAGES.map(([c]) => c).filter((c) => c !== 'en').sort());
  });

  describe.each(Object.entries(modules).map(([p, m]) => [langOf(p), m.default] as const))('%s', (lang, cat) => {
    it('has exactly the English keys', () => {
      const keys = Object.keys(cat).sort();
      expect(keys.filter((k) => !englishKeys.includes(k)), 'extra keys').toEqual([]);
      expect(englishKeys.filter((k) => !keys.includes(k)), 'missing keys').toEqual([]);
    });

    it('keeps every placeholder and the plural categories of its language', () => {
      const categories = new Intl.PluralRules(lang).resolvedOptions().pluralCategories.slice().sort();
      const problems: string[] = [];
      for (const key of englishKeys) {
        const mine = cat[key];
        if (mine === undefined) continue;
        const want = placeholders(forms(en[key]).at(-1)!).join(' ');
        if ((typeof mine === 'string') !== (typeof en[key] === 'string')) problems.push(`${key}: text/plural mismatch`);
        if (typeof mine !== 'string' && Object.keys(mine).sort().join() !== categories.join())
          problems.push(`${key}: plural forms ${Object.keys(mine).sort()} instead of ${categories}`);
        for (const text of forms(mine)) {
          if (!text.trim()) problems.push(`${key}: empty`);
          if (placeholders(text).join(' ') !== want) problems.push(`${key}: placeholders "${placeholders(text).join(' ')}" instead of "${want}"`);
        }
      }
      expect(problems).toEqual([]);
    });

    it('is translated, not a copy of the English texts', () => {
      const texts = englishKeys.filter((k) => typeof en[k] === 'string');
      const same = texts.filter((k) => cat[k] === en[k]);
      expect(same.length / texts.length).toBeLessThan(0.15);
    });
  });
});

describe('catalogue rules', () => {
  afterEach(() => loadLanguage('en'));
  it('uses the interface language', async () => {
    await loadLanguage('de');
    expect(byteSize(1536)).toBe('1,5 KB');
    expect(i18n.lang).toBe('de');
  });
  it('writes dates and counted numbers the way the interface language does', async () => {
    const day = new Date(2025, 11, 16, 9, 5).getTime();
    const now = new Date(2026, 0, 10).getTime();
    for (const [lang, date, count] of [['en', 'Dec 16, 2025', '12,345'], ['fr', '16 déc. 2025', '12\u202f345'], ['de', '16. Dez. 2025', '12.345']]) {
      await loadLanguage(lang);
      expect(shortDate(day, now)).toBe(date);
      expect(dayDate('2025-12-16')).toBe(date);
      expect(msgPlural('c1_imported_pages', 12345)).toContain(count);
      expect(msg('nd_trash_hint', 30)).toContain('30');
    }
  });

  it('falls back to English for a key a catalogue lacks', async () => {
    await loadLanguage('de');
    const de = i18n.dict;
    const saved = de.untitled;
    delete de.untitled;
    try { expect(msg('untitled')).toBe('Untitled'); } finally { de.untitled = saved; }
    expect(msg('nothing_has_this_key')).toBe('nothing_has_this_key');
  });
  it('Japanese plurals always use "other"', async () => {
    await loadLanguage('ja');
    const other = (i18n.dict.c1_imported_pages as Record<string, string>).other;
    expect(msgPlural('c1_imported_pages', 1)).toBe(other.replace('%1$d', '1'));
    expect(Object.keys(i18n.dict.c1_imported_pages)).toEqual(['other']);
  });
});

