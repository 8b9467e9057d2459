import { describe, expect, it } from 'vitest';
import {
  backLen, deleteRange, forwardLen, insertRich, insertText, keyRef, markPresent, normalize, plain, refKey,
  remapOffset, richLen, setMark, splitAt, toggleMark, type RichText,
} from './richtext';

const B = { bold: true };

describe('rich text arithmetic', () => {
  it('keeps the normal form: no empty runs, equal neighbours merged, no empty marks', () => {
    expect(normalize([{ t: '' }, { t: 'a', m: {} }, { t: 'b' }, { e: { m: 'eq', tex: 'x' } }, { t: 'c', m: { bold: false } }]))
      .toEqual([{ t: 'ab' }, { e: { m: 'eq', tex: 'x' } }, { t: 'c' }]);
  });

  it('counts UTF-16 units and one per embed, and splits inside a run', () => {
    const rt: RichText = [{ t: 'a😀' }, { e: { m: 'user', id: 'u' } }, { t: 'bc', m: B }];
    expect(richLen(rt)).toBe(6);
    expect(plain(rt)).toBe('a😀\uFFFCbc');
    expect(splitAt(rt, 5)).toEqual([[{ t: 'a😀' }, { e: { m: 'user', id: 'u' } }, { t: 'b', m: B }], [{ t: 'c', m: B }]]);
  });

  it('inserted text takes the marks before it, but never continues a link or code', () => {
    const rt: RichText = [{ t: 'ab', m: { bold: true, link: 'https://x', code: true } }];
    expect(insertText(rt, 2, 'c')).toEqual([{ t: 'ab', m: { bold: true, code: true, link: 'https://x' } }, { t: 'c', m: B }]);
    expect(insertText(rt, 0, 'z')).toEqual([{ t: 'z' }, rt[0]]);
    expect(insertText(rt, 1, 'q', {})).toEqual([{ t: 'a', m: rt[0].m }, { t: 'q' }, { t: 'b', m: rt[0].m }]);
  });

  it('inserts runs, deletes ranges and ignores empty ranges', () => {
    const rt: RichText = [{ t: 'hello' }];
    expect(insertRich(rt, 2, [{ e: { m: 'eq', tex: 'x' } }, { t: ' ' }])).toEqual([{ t: 'he' }, { e: { m: 'eq', tex: 'x' } }, { t: ' llo' }]);
    expect(deleteRange(rt, 1, 4)).toEqual([{ t: 'ho' }]);
    expect(deleteRange(rt, 4, 1)).toEqual(rt);
  });

  it('toggles marks: partly marked becomes all marked, all marked becomes plain', () => {
    const rt: RichText = [{ t: 'ab', m: B }, { t: 'cd' }];
    const all = toggleMark(rt, 0, 4, 'bold');
    expect(all).toEqual([{ t: 'abcd', m: B }]);
    expect(toggleMark(all, 0, 4, 'bold')).toEqual([{ t: 'abcd' }]);
    expect(markPresent(rt, 2, 2, 'bold')).toBe(true);
    expect(markPresent(rt, 3, 3, 'bold')).toBe(false);
    expect(setMark(rt, 0, 4, 'bg', null)).toEqual(rt);
  });

  it('deletes whole surrogate pairs', () => {
    const s = 'a😀b';
    expect(backLen(s, 3)).toBe(2);
    expect(backLen(s, 1)).toBe(1);
    expect(forwardLen(s, 1)).toBe(2);
    expect(backLen(s, 0)).toBe(0);
  });

  it('converts text targets to keys and back', () => {
    for (const r of [{ t: 'title' as const }, { b: '36a7bef0e67d753c:5' }, { cell: ['36a7bef0e67d753c:20', '01714915'] as [string, string] }])
      expect(keyRef(refKey(r))).toEqual(r);
  });
});

describe('caret remapping across a changed text', () => {
  it.each([
    // old, new, offset, expected
    ['hello world', 'hey hello world', 6, 10], // text added before the caret
    ['hello world', 'hello world!', 5, 5], // after it
    ['hello world', 'hello', 8, 5], // the caret's part went away
    ['abc', 'abXc', 2, 2], // insert right at the caret keeps it before
    ['a😀b', 'xa😀b', 3, 4],
  ])('%s → %s at %i', (old, now, off, want) => {
    expect(remapOffset(old, now, off)).toBe(want);
  });
});
