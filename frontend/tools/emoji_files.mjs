// Builds the emoji table served under /emoji/: "emoji.txt" (one emoji a line:
// the emoji, a tab, its group 0–8, a tab, the emoji version) and one names file
// per interface language, aligned line by line ("name\tkeyword|keyword").
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

// Interface language → dataset folder of the emojibase-data package. Languages
// without a dataset get no names file and fall back to English at run time.
export const NAME_SOURCES = {
  en: 'en', es: 'es', 'es-MX': 'es-mx', fr: 'fr', de: 'de', it: 'it', 'pt-BR': 'pt', 'pt-PT': 'pt',
  da: 'da', nb: 'nb', sv: 'sv', pl: 'pl', ru: 'ru', hi: 'hi', ja: 'ja', ko: 'ko', vi: 'vi',
  'zh-CN': 'zh', 'zh-TW': 'zh-hant',
};

const clean = (s) => String(s ?? '').replace(/[\t\n|]/g, ' ').trim();

/** The list and name files from the package's data sets, as {path: text}. */
export function emojiFiles(dataDir) {
  const read = (dir) => JSON.parse(readFileSync(join(dataDir, dir, 'data.json'), 'utf8'));
  const base = read('en')
    .filter((e) => typeof e.group === 'number' && e.group !== 2 && typeof e.order === 'number')
    .sort((a, b) => a.order - b.order);
  const files = {
    'emoji/emoji.txt': base.map((e) => `${e.emoji}\t${e.group < 2 ? e.group : e.group - 1}\t${e.version}`).join('\n') + '\n',
  };
  for (const [lang, dir] of Object.entries(NAME_SOURCES)) {
    if (!existsSync(join(dataDir, dir, 'data.json'))) continue;
    const byCode = new Map(read(dir).map((e) => [e.hexcode, e]));
    const lines = base.map((e) => {
      const l = byCode.get(e.hexcode);
      if (!l) return '';
      const tags = (l.tags ?? []).map(clean).filter(Boolean);
      return tags.length ? `${clean(l.label)}\t${tags.join('|')}` : clean(l.label);
    });
    files[`emoji/names-${lang}.txt`] = lines.join('\n') + '\n';
  }
  return files;
}
