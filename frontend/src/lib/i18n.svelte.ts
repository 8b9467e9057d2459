// Message lookup: the chosen language's catalogue with English as fallback.
import en from '../i18n/en';

type Entry = string | Record<string, string>;
export type Catalogue = Record<string, Entry>;

export const LANGUAGES: [string, string][] = [
  ['en', 'English'], ['es', 'Español (España)'], ['es-MX', 'Español (México)'], ['fr', 'Français'],
  ['de', 'Deutsch'], ['it', 'Italiano'], ['pt-BR', 'Português (Brasil)'], ['pt-PT', 'Português (Portugal)'],
  ['da', 'Dansk'], ['nb', 'Norsk bokmål'], ['sv', 'Svenska'], ['pl', 'Polski'], ['ro', 'Română'],
  ['ru', 'Русский'], ['tr', 'Türkçe'], ['hi', 'हिन्दी'], ['ja', '日本語'], ['ko', '한국어'],
  ['vi', 'Tiếng Việt'], ['zh-CN', '简体中文'], ['zh-TW', '繁體中文'], ['id', 'Bahasa Indonesia'],
];
const CODES = new Set(LANGUAGES.map(([c]) => c));

// Catalogues other than English are separate modules, loaded on first use.
const loaders = import.meta.glob<{ default: Catalogue }>(['../i18n/*.ts', '!../i18n/en.ts']);

// The catalogue is replaced whole, never changed in place: it is not deeply
// reactive, so a look-up is a plain property read.
class Language {
  lang = $state('en');
  dict = $state.raw<Catalogue>(en);
}
export const i18n = new Language();

/** The language to show for a requested code ("system" or "" asks the system). */
export function pickLanguage(requested: string | null | undefined,
                             system: readonly string[] = systemLanguages()): string {
  for (const cand of [requested ?? '', ...system]) {
    if (!cand || cand === 'system') continue;
    if (CODES.has(cand)) return cand;
    const [lang, region0 = ''] = cand.split(/[-_]/);
    const l = lang.toLowerCase();
    const region = region0.toUpperCase();
    if (l === 'es') return region === 'ES' || region === '' ? 'es' : 'es-MX';
    if (l === 'pt') return region === 'PT' ? 'pt-PT' : 'pt-BR';
    if (l === 'zh') return ['TW', 'HK', 'MO', 'HANT'].includes(region) ? 'zh-TW' : 'zh-CN';
    if (l === 'no' || l === 'nn' || l === 'nb') return 'nb';
    if (CODES.has(l)) return l;
  }
  return 'en';
}

function systemLanguages(): string[] {
  if (typeof navigator === 'undefined') return [];
  return [...(navigator.languages ?? []), navigator.language].filter(Boolean);
}

export async function loadLanguage(requested: string | null | undefined): Promise<void> {
  const lang = pickLanguage(requested);
  let dict: Catalogue = en;
  const loader = loaders[`../i18n/${lang}.ts`];
  if (lang !== 'en' && loader) {
    try { dict = (await loader()).default; } catch (e) { console.error(e); }
  }
  i18n.dict = dict;
  i18n.lang = dict === en ? 'en' : lang;
  if (typeof document !== 'undefined') document.documentElement.lang = i18n.lang;
}

function lookup(key: string): Entry | undefined {
  return i18n.dict[key] ?? en[key];
}

/**
 * Replaces %N$s / %N$d by argument N, %s / %d by the next one, %% by %. A
 * number in a %d place is written in the interface language's digits.
 */
export function format(text: string, args: readonly unknown[]): string {
  if (!text.includes('%')) return text;
  let next = 0;
  return text.replace(/%(?:(\d+)\$)?([sd%])/g, (whole, n: string | undefined, kind: string) => {
    if (kind === '%') return n ? whole : '%';
    const i = n ? Number(n) - 1 : next++;
    if (i < 0 || i >= args.length) return whole;
    const v = args[i];
    return kind === 'd' && typeof v === 'number' ? numberFormat().format(v) : String(v);
  });
}

/** The locale that dates and numbers are written in: the interface language, with Spain's Spanish spelled out. */
export function locale(): string {
  return i18n.lang === 'es' ? 'es-ES' : i18n.lang;
}

let numbers: { lang: string; f: Intl.NumberFormat } | null = null;
function numberFormat(): Intl.NumberFormat {
  if (numbers?.lang !== i18n.lang) numbers = { lang: i18n.lang, f: new Intl.NumberFormat(locale()) };
  return numbers.f;
}

export function msg(key: string, ...args: unknown[]): string {
  const e = lookup(key);
  if (e === undefined) return key;
  const text = typeof e === 'string' ? e : e.other ?? Object.values(e)[0] ?? '';
  return format(text, args);
}

const rules = new Map<string, Intl.PluralRules>();
export function msgPlural(key: string, count: number, ...args: unknown[]): string {
  const e = lookup(key);
  if (e === undefined) return key;
  if (typeof e === 'string') return format(e, [count, ...args]);
  let r = rules.get(i18n.lang);
  if (!r) rules.set(i18n.lang, (r = new Intl.PluralRules(locale())));
  const text = e[r.select(count)] ?? e.other ?? '';
  return format(text, [count, ...args]);
}

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}
