// The Markdown-style shortcuts typed into a paragraph, and the inline
// patterns that turn delimited text into marks.

export type BlockShortcut =
  | { kind: 'type'; t: string; attrs: Record<string, unknown> }
  | { kind: 'equation' };

/** What the text typed before a space turns a paragraph into, or null. */
export function blockShortcut(before: string): BlockShortcut | null {
  const type = (t: string, attrs: Record<string, unknown> = {}): BlockShortcut => ({ kind: 'type', t, attrs });
  switch (before) {
    case '#': return type('h1');
    case '##': return type('h2');
    case '###': return type('h3');
    case '-': case '*': case '+': return type('ul');
    case '[]': case '[ ]': return type('todo', { checked: false });
    case '[x]': case '[X]': return type('todo', { checked: true });
    case '>': case '"': return type('quote');
    case '>>': return type('toggle');
    case '!>': return type('callout');
    case '$$': return { kind: 'equation' };
  }
  if (before.startsWith('```') && !before.includes('\n')) {
    const lang = before.slice(3).trim();
    return lang ? type('code', { lang }) : type('code');
  }
  const m = /^(\d{1,4})[.)]$/.exec(before);
  if (m) {
    const n = Number(m[1]);
    return n === 1 ? type('ol') : type('ol', { start: n });
  }
  return null;
}

export interface InlineMatch {
  mark: 'bold' | 'strike' | 'italic' | 'code';
  /** Offset of the opening delimiter within the text. */
  open: number;
  /** Length of each delimiter. */
  len: number;
  /** Offset of the closing delimiter (the inner text lies between). */
  close: number;
}

const WORD = /[\p{L}\p{N}_]/u;

/**
 * Looks for a delimited span ending at the end of `before` (the text up to the
 * caret, the just-typed delimiter included). First match wins: bold "**",
 * strike "~~", italic "*", italic "_", code "`".
 */
export function inlinePattern(before: string): InlineMatch | null {
  const end = before.length;
  const last = before[end - 1];
  if (last === '*' || last === '~') {
    const d = last + last;
    if (before.endsWith(d)) {
      const open = before.lastIndexOf(d, end - 3);
      if (open >= 0 && end - 2 - (open + 2) >= 1) {
        const inner = before.slice(open + 2, end - 2);
        if (!inner.includes(last) && !inner.includes('\n'))
          return { mark: last === '*' ? 'bold' : 'strike', open, len: 2, close: end - 2 };
      }
    }
  }
  if (last === '*' || last === '_') {
    const open = before.lastIndexOf(last, end - 2);
    if (open >= 0 && end - 1 - (open + 1) >= 1) {
      const inner = before.slice(open + 1, end - 1);
      const prev = open > 0 ? before[open - 1] : '';
      const okPrev = last === '*' ? prev !== '*' : prev !== '_' && !WORD.test(prev);
      if (!inner.includes(last) && !inner.includes('\n') && (open === 0 || okPrev))
        return { mark: 'italic', open, len: 1, close: end - 1 };
    }
  }
  if (last === '`') {
    const open = before.lastIndexOf('`', end - 2);
    if (open >= 0 && end - 1 - (open + 1) >= 1) {
      const inner = before.slice(open + 1, end - 1);
      if (!inner.includes('\n')) return { mark: 'code', open, len: 1, close: end - 1 };
    }
  }
  return null;
}

/** Whether a trigger at `at` stands where a menu may open: at the start, after whitespace or an embed. */
export function triggerPlace(plainText: string, at: number): boolean {
  if (at === 0) return true;
  const prev = plainText[at - 1];
  return /\s/.test(prev) || prev === '\uFFFC';
}
