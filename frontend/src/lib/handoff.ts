// What the open page becomes when it is handed to another suite application:
// the mail text (plain text for an e-mail body), the chat text (Markdown for
// a chat message) and the payload of each hand-off action. Pure functions;
// the link store sends what they build.

/** The page as `link_page_out` writes it out. */
export interface PageOut { title: string; md: string; path: string }

/** User id → display name, for mentions of people. */
export type Names = Record<string, string>;

export const MAIL_MAX_BYTES = 194_560;
export const CHAT_MAX_CHARS = 12_000;

export const pageLink = (id: string) => `plumwick:page/${id}`;

const isBlank = (line: string) => line.trim() === '';

/**
 * Line ends made "\n", then the start cleared of blank lines, a front-matter
 * block, more blank lines and a first "# " heading that only repeats the title.
 */
export function cleanStart(title: string, md: string): string[] {
  const lines = md.replace(/\r\n?/g, '\n').split('\n');
  let i = 0;
  const skipBlank = () => { while (i < lines.length && isBlank(lines[i])) i++; };
  skipBlank();
  if (lines[i]?.trim() === '---') {
    const end = lines.findIndex((l, j) => j > i && l.trim() === '---');
    if (end > 0) { i = end + 1; skipBlank(); }
  }
  const h1 = /^#\s+(.*?)\s*#*\s*$/.exec(lines[i] ?? '');
  if (h1 && h1[1].trim() === title.trim()) { i++; skipBlank(); }
  return lines.slice(i);
}

// "@[label](kind:id)": a mention of a person ("user") or of something else.
const MENTION = /@\[([^\]\n]*)\]\(([A-Za-z_]+):([^)\s]*)\)/g;

/** Mentions as readers see them: "@" and the person's name for people, the label for the rest. */
export function rewriteMentions(text: string, names: Names, someone: string): string {
  return text.replace(MENTION, (_all, label: string, kind: string, id: string) => {
    if (kind !== 'user') return label;
    const name = names[id]?.trim() || (label && label !== 'user' ? label : '') || someone;
    return `@${name}`;
  });
}

const ENTITIES: Record<string, string> = { nbsp: '\u00a0', lt: '<', gt: '>', quot: '"', amp: '&' };
const decodeEntities = (text: string) => text.replace(/&(?:#(\d+)|#[xX]([0-9a-fA-F]+)|(nbsp|lt|gt|quot|amp));/g,
  (all, dec: string, hex: string, name: string) => {
    if (name) return ENTITIES[name];
    const cp = dec ? Number(dec) : parseInt(hex, 16);
    return cp > 0 && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff) ? String.fromCodePoint(cp) : all;
  });

const WEB_LINK = /^(https?:|mailto:|ftp:|tel:)/i;
const DROPPED_TAGS = /<\/?(?:u|ins|mark|sub|sup|span|kbd|s|del|b|i|em|strong)(?:\s[^<>]*)?>/gi;

/** One line of inline Markdown as plain text (code spans and escapes untouched). */
export function inlinePlain(text: string): string {
  // Code spans and escaped characters are set aside first so that nothing
  // below touches them; the private-use marks cannot come from a page.
  const kept: string[] = [];
  const keep = (s: string) => `\ue000${kept.push(s) - 1}\ue001`;
  let out = text.replace(/(`+)[^`][\s\S]*?\1(?!`)|\\[!-/:-@[-`{-~]/g, keep);
  out = out.replace(/!\[([^\]]*)\]\([^)]*\)/g, '$1');
  out = out.replace(/\[([^\]]*)\]\(\s*<?([^)\s>]*)>?(?:\s+"[^"]*")?\s*\)/g, (_all, label: string, url: string) => {
    if (!WEB_LINK.test(url)) return label;
    const address = url.replace(/^mailto:/i, '');
    const bare = label.trim();
    return !bare || bare === url || bare === address ? address : `${label} (${address})`;
  });
  out = out.replace(/<((?:https?|mailto|ftp|tel):[^<>\s]+)>/gi, '$1');
  out = out.replace(/<br\s*\/?>/gi, '\n');
  out = out.replace(DROPPED_TAGS, '');
  out = out.replace(/\*\*(?=\S)([\s\S]*?\S)\*\*/g, '$1').replace(/__(?=\S)([\s\S]*?\S)__/g, '$1');
  out = out.replace(/~~(?=\S)([\s\S]*?\S)~~/g, '$1');
  out = out.replace(/\*(?=\S)([^*]*?\S)\*/g, '$1').replace(/(^|[^\p{L}\p{N}_])_(?=\S)([^_]*?\S)_(?![\p{L}\p{N}_])/gu, '$1$2');
  out = out.replace(/\$(?=\S)([^$\n]*?\S)\$/g, '$1');
  out = decodeEntities(out);
  return out.replace(/\ue000(\d+)\ue001/g, (_all, n: string) => kept[Number(n)]);
}

const FENCE = /^\s*(`{3,}|~{3,})/;
const THEMATIC = /^\s*(?:(?:\*\s*){3,}|(?:-\s*){3,}|(?:_\s*){3,})$/;
const TABLE_SEPARATOR = /^\s*\|?\s*:?-+:?\s*(?:\|\s*:?-+:?\s*)*\|?\s*$/;

function tableCells(line: string): string[] {
  let body = line.trim();
  if (body.startsWith('|')) body = body.slice(1);
  if (body.endsWith('|') && !body.endsWith('\\|')) body = body.slice(0, -1);
  return body.split(/(?<!\\)\|/).map((c) => inlinePlain(c.trim()));
}

/** One line of text outside code and equations, after its indent. */
function mailLine(line: string): string | null {
  let rest = line;
  let quote = '';
  for (let m = /^>\s?/.exec(rest); m; m = /^>\s?/.exec(rest)) { quote += '│ '; rest = rest.slice(m[0].length); }
  if (THEMATIC.test(rest) && rest.trim()) return `${quote}────────────\n`;
  const heading = /^#{1,6}\s+(.*?)\s*#*\s*$/.exec(rest);
  if (heading) return `${quote}${inlinePlain(heading[1])}\n`;
  if (rest.trimStart().startsWith('|')) return TABLE_SEPARATOR.test(rest) ? null : `${quote}${tableCells(rest).join('  |  ')}`;
  const task = /^[-*+]\s+\[([ xX])\]\s+/.exec(rest);
  if (task) return `${quote}${task[1] === ' ' ? '☐ ' : '☑ '}${inlinePlain(rest.slice(task[0].length))}`;
  const bullet = /^[-*+]\s+/.exec(rest);
  if (bullet) return `${quote}• ${inlinePlain(rest.slice(bullet[0].length))}`;
  const numbered = /^(\d{1,9})[.)]\s+/.exec(rest);
  if (numbered) return `${quote}${numbered[1]}. ${inlinePlain(rest.slice(numbered[0].length))}`;
  return quote + inlinePlain(rest);
}

/** Every four leading blanks become two; a tab counts as four. */
function halveIndent(line: string): [string, string] {
  const lead = /^[ \t]*/.exec(line)![0];
  const width = [...lead].reduce((n, c) => n + (c === '\t' ? 4 - (n % 4) : 1), 0);
  return [' '.repeat(Math.floor(width / 4) * 2 + (width % 4)), line.slice(lead.length)];
}

const utf8 = new TextEncoder();

/** The longest start of `text` (whole characters) that takes at most `bytes` bytes of UTF-8. */
function utf8Prefix(text: string, bytes: number): string {
  let used = 0;
  let end = 0;
  for (const ch of text) {
    const cp = ch.codePointAt(0)!;
    const n = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (used + n > bytes) break;
    used += n;
    end += ch.length;
  }
  return text.slice(0, end);
}

/** The page as the plain text of an e-mail body. */
export function mailText(title: string, md: string, names: Names = {}, someone = 'Someone'): string {
  const out: string[] = [];
  let fence: string | null = null;
  let equation = false;
  for (const raw of cleanStart(title, md)) {
    if (fence !== null) {
      if (raw.trim().startsWith(fence) && raw.trim().replace(/[`~]/g, '') === '') fence = null;
      else out.push(`    ${raw}`);
      continue;
    }
    if (equation) {
      if (raw.trim() === '$$') equation = false;
      else out.push(`    ${raw}`);
      continue;
    }
    const open = FENCE.exec(raw);
    if (open) { fence = open[1]; continue; }
    if (raw.trim() === '$$') { equation = true; continue; }
    const single = /^\s*\$\$(.+)\$\$\s*$/.exec(raw);
    if (single) { out.push(`    ${single[1].trim()}`); continue; }
    if (/^\s*<\/?(?:aside|details)(?:\s[^<>]*)?>\s*$/i.test(raw)) { out.push(''); continue; }
    const summary = /^\s*<summary>(.*?)<\/summary>\s*$/i.exec(raw);
    if (summary) { out.push(`▸ ${inlinePlain(rewriteMentions(summary[1], names, someone))}`); continue; }
    const [indent, rest] = halveIndent(raw);
    const line = mailLine(rewriteMentions(rest, names, someone));
    if (line !== null) out.push(indent + line);
  }
  const text = out.join('\n').replace(/\n{3,}/g, '\n\n').trim();
  if (utf8.encode(text).length <= MAIL_MAX_BYTES) return text;
  return `${utf8Prefix(text, MAIL_MAX_BYTES - 4)}\n…`;
}

/** The page as the Markdown of a chat message; `more` ends a text that had to be cut. */
export function chatText(title: string, md: string, more: string, names: Names = {}, someone = 'Someone'): string {
  const out: string[] = [];
  let fence: string | null = null;
  for (const raw of cleanStart(title, md)) {
    if (fence !== null) {
      if (raw.trim().startsWith(fence) && raw.trim().replace(/[`~]/g, '') === '') fence = null;
      out.push(raw);
      continue;
    }
    const open = FENCE.exec(raw);
    if (open) { fence = open[1]; out.push(raw); continue; }
    if (/^\s*<\/?aside(?:\s[^<>]*)?>\s*$/i.test(raw)) continue;
    const heading = /^\s{0,3}#{1,6}\s+(.*?)\s*#*\s*$/.exec(raw);
    if (heading) { out.push(`**${rewriteMentions(heading[1], names, someone)}**`); continue; }
    out.push(rewriteMentions(raw, names, someone));
  }
  const body = out.join('\n').replace(/\n{3,}/g, '\n\n').trim();
  const head = title.trim();
  const text = head ? (body ? `**${head}**\n\n${body}` : `**${head}**`) : body;
  const chars = Array.from(text);
  if (chars.length <= CHAT_MAX_CHARS) return text;
  const start = chars.slice(0, CHAT_MAX_CHARS);
  const lastBreak = start.lastIndexOf('\n');
  const cut = lastBreak >= CHAT_MAX_CHARS / 2 ? lastBreak : CHAT_MAX_CHARS;
  return `${start.slice(0, cut).join('').trimEnd()}\n\n… ${more}`;
}

// ---------------------------------------------------------------- payloads

const cutChars = (text: string, n: number) => Array.from(text).slice(0, n).join('');

function pageFile(out: PageOut) {
  const name = out.path.split(/[\\/]/).filter(Boolean).pop() || 'page.md';
  return [{ name, mime: 'text/markdown', path: out.path }];
}

const two = (n: number) => String(n).padStart(2, '0');

/** A local date-time as ISO 8601 with seconds ":00" and the local offset. */
export function localIso(d: Date): string {
  const off = -d.getTimezoneOffset();
  const sign = off < 0 ? '-' : '+';
  const a = Math.abs(off);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}:00${sign}${two(Math.floor(a / 60))}:${two(a % 60)}`;
}

/** The next hour's start and the hour after it, in local time. */
export function nextHour(now: Date): [Date, Date] {
  const start = new Date(now.getFullYear(), now.getMonth(), now.getDate(), now.getHours() + 1, 0, 0, 0);
  const end = new Date(start.getFullYear(), start.getMonth(), start.getDate(), start.getHours() + 1, 0, 0, 0);
  return [start, end];
}

export interface HandOffContext {
  id: string;
  out: PageOut;
  now: Date;
  untitled: string;
  more: string;
  names?: Names;
  someone?: string;
  tzid?: string;
}

/** The payload of a hand-off action for the written-out page. */
export function handOffPayload(action: string, c: HandOffContext): Record<string, unknown> {
  const link = pageLink(c.id);
  const source = { kind: 'other', link };
  if (action === 'mail.compose') {
    return { subject: cutChars(c.out.title.replace(/\r\n?|\n/g, ' '), 998), body_text: mailText(c.out.title, c.out.md, c.names, c.someone),
             attachments: pageFile(c.out), source };
  }
  if (action === 'calendar.create') {
    const [start, end] = nextHour(c.now);
    const payload: Record<string, unknown> = { title: cutChars(c.out.title || c.untitled, 300), start: localIso(start), end: localIso(end) };
    if (c.tzid) payload.tzid = c.tzid;
    return { ...payload, description: '', url: link, source };
  }
  if (action === 'talk.share') {
    return { title: cutChars(c.out.title.trim(), 300), text: chatText(c.out.title, c.out.md, c.more, c.names, c.someone), format: 'markdown',
             link, attachments: pageFile(c.out) };
  }
  throw new Error(`unknown hand-off ${action}`);
}
