// Typed text and the rules that react to one typed character: Markdown block
// shortcuts at the start of a paragraph, "---" and "```", inline marks
// between delimiters, and the triggers of the insert menu.
import { blockShortcut, inlinePattern, triggerPlace } from './autoformat';
import type { Block } from './model';
import { inheritedMarks, keyBlock, keyRef, plain, type Marks } from '../lib/richtext';
import type { EditorActions } from './actions.svelte';

/** One typed character, as the rules see it. */
interface Typed {
  key: string;
  /** The caret, after the character. */
  caret: number;
  ch: string;
  /** The block whose own text the field is (not a cell, not the title). */
  b: Block | undefined;
  /** The field's whole text. */
  full: string;
  /** Code and Markdown source, where delimiters are text. */
  literal: boolean;
}

/**
 * A rule runs when its character is typed: it returns false when it does not
 * apply, else true, or the promise of its structural change (started at once,
 * so that input typed meanwhile is queued).
 */
type Rule = (a: EditorActions, t: Typed) => boolean | Promise<void>;

/** Inserts text over [from, to) with the pending marks, then applies the rules to a single character. */
export async function typeText(a: EditorActions, key: string, from: number, to: number, text: string) {
  const s = a.s;
  const r = keyRef(key);
  a.deps.log?.(`TYPE ${key} ${from}-${to} ${JSON.stringify(text)} busy=${a.busy}`);
  if (to > from) s.textOp({ op: 'del', r, from, to });
  const pending = s.page.pending;
  let marks: Marks | undefined;
  if (Object.keys(pending).length) {
    marks = inheritedMarks(s.richOf(key), from);
    for (const [k, v] of Object.entries(pending)) {
      if (v === null) delete marks[k];
      else marks[k] = v;
    }
  }
  s.textOp(marks ? { op: 'ins', r, at: from, text, marks } : { op: 'ins', r, at: from, text });
  const caret = from + text.length;
  s.setFocus(key, caret);
  if (text.length !== 1) return;
  const id = keyBlock(key);
  const b = id && key === id ? s.blk(id) : undefined;
  const typed: Typed = {
    key, caret, ch: text, b, full: plain(s.richOf(key)), literal: !!b && (b.t === 'code' || b.t === 'raw'),
  };
  for (const rule of RULES) {
    const took = rule(a, typed);
    if (took === false) continue;
    await took;
    return;
  }
}

/** "# ", "- ", "1. ", "[] ", "> ", "$$ " and the like at the start of a paragraph. */
const blockShortcutRule: Rule = (a, { key, caret, ch, b, full }) => {
  if (b?.t !== 'p' || ch !== ' ') return false;
  const sc = blockShortcut(full.slice(0, caret - 1));
  if (!sc) return false;
  a.deleteRange(key, 0, caret);
  if (sc.kind === 'equation') {
    // As from the insert menu: the equation takes the paragraph's place when
    // nothing is left in it, else goes below it.
    return a.busyRun(async () => {
      const id = await a.replaceOrInsert(b.id, { t: 'equation', a: { tex: '' } });
      if (id) a.editEquation = { id };
    });
  }
  // The caret is set before the input queued meanwhile is replayed.
  return a.busyRun(async () => {
    await a.turnInto(b.id, sc.t, sc.attrs);
    a.s.setFocus(key, 0);
  });
};

/** "---" alone in a paragraph becomes a divider with a paragraph below. */
const dividerRule: Rule = (a, { key, ch, b, full }) => {
  if (b?.t !== 'p' || ch !== '-' || full !== '---') return false;
  a.deleteRange(key, 0, 3);
  return a.busyRun(async () => {
    await a.turnInto(b.id, 'divider');
    const ids = await a.insertAfter(b.id, [{ t: 'p' }]);
    if (ids[0]) a.s.setFocus(ids[0], 0);
  });
};

/** "```" alone in a paragraph makes it a code block. */
const fenceRule: Rule = (a, { key, ch, b, full }) => {
  if (b?.t !== 'p' || ch !== '`' || full !== '```') return false;
  a.deleteRange(key, 0, 3);
  return a.busyRun(async () => {
    await a.turnInto(b.id, 'code');
    a.s.setFocus(key, 0);
  });
};

/** A closing delimiter marks the text since its opening one and removes both. */
const inlineMarkRule: Rule = (a, { key, caret, ch, full, literal }) => {
  if (literal || !(ch === '*' || ch === '_' || ch === '`' || ch === '~')) return false;
  const m = inlinePattern(full.slice(0, caret));
  if (!m) return false;
  const s = a.s;
  const r = keyRef(key);
  s.textOp({ op: 'del', r, from: m.close, to: m.close + m.len });
  s.textOp({ op: 'del', r, from: m.open, to: m.open + m.len });
  const innerEnd = m.close - m.len;
  s.textOp({ op: 'mark', r, from: m.open, to: innerEnd, k: m.mark, v: true });
  s.setFocus(key, innerEnd);
  s.page.pending = { [m.mark]: null };
  return true;
};

/** "/", "@" and "[[" open the insert menu; any other character follows an open menu's query. */
const menuRule: Rule = (a, { key, caret, ch, full, literal }) => {
  const at = caret - 1;
  const menu = a.menu;
  if (ch === '/' && key !== 'title' && !literal && triggerPlace(full, at)) menu.openTextMenu('slash', key, at);
  else if (ch === '@' && !literal && triggerPlace(full, at)) menu.openTextMenu('mention', key, at);
  else if (ch === '[' && at > 0 && full[at - 1] === '[' && !literal) menu.openTextMenu('link', key, at - 1);
  else if (menu.kind && menu.key === key) menu.updateMenuQuery(key, caret);
  return true;
};

const RULES: Rule[] = [blockShortcutRule, dividerRule, fenceRule, inlineMarkRule, menuRule];
