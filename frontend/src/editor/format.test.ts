import { describe, expect, it } from 'vitest';
import { blockShortcut, inlinePattern, triggerPlace } from './autoformat';
import { letters, olMarker, olNumbers, roman } from './numbering';

describe('block shortcuts', () => {
  it.each([
    ['#', { kind: 'type', t: 'h1', attrs: {} }],
    ['###', { kind: 'type', t: 'h3', attrs: {} }],
    ['+', { kind: 'type', t: 'ul', attrs: {} }],
    ['[ ]', { kind: 'type', t: 'todo', attrs: { checked: false } }],
    ['[X]', { kind: 'type', t: 'todo', attrs: { checked: true } }],
    ['"', { kind: 'type', t: 'quote', attrs: {} }],
    ['>>', { kind: 'type', t: 'toggle', attrs: {} }],
    ['!>', { kind: 'type', t: 'callout', attrs: {} }],
    ['$$', { kind: 'equation' }],
    ['```', { kind: 'type', t: 'code', attrs: {} }],
    ['``` python ', { kind: 'type', t: 'code', attrs: { lang: 'python' } }],
    ['1)', { kind: 'type', t: 'ol', attrs: {} }],
    ['12.', { kind: 'type', t: 'ol', attrs: { start: 12 } }],
    ['12345.', null],
    ['####', null],
    ['x', null],
  ])('%j', (before, want) => {
    expect(blockShortcut(before)).toEqual(want);
  });
});

describe('inline patterns', () => {
  it.each([
    ['say **word**', { mark: 'bold', open: 4, len: 2, close: 10 }],
    ['~~gone~~', { mark: 'strike', open: 0, len: 2, close: 6 }],
    ['an *idea*', { mark: 'italic', open: 3, len: 1, close: 8 }],
    ['_x_', { mark: 'italic', open: 0, len: 1, close: 2 }],
    ['a `b` c `code`', { mark: 'code', open: 8, len: 1, close: 13 }],
    ['**word*', null], // two, a word and one stay as typed
    ['snake_case_', null], // an underscore inside a word
    ['****', null],
    ['**a\nb**', null],
  ])('%j', (before, want) => {
    expect(inlinePattern(before)).toEqual(want);
  });

  it('opens menus only at the start, after whitespace or after an embed', () => {
    expect(triggerPlace('/', 0)).toBe(true);
    expect(triggerPlace('a /', 2)).toBe(true);
    expect(triggerPlace('\uFFFC/', 1)).toBe(true);
    expect(triggerPlace('and/or', 3)).toBe(false);
  });
});

describe('list numbering', () => {
  it('writes letters in bijective base 26 and Roman numerals greedily', () => {
    expect([1, 26, 27, 52, 702, 703].map(letters)).toEqual(['a', 'z', 'aa', 'az', 'zz', 'aaa']);
    expect([1, 4, 9, 14, 40, 90, 400, 1994, 3999].map(roman)).toEqual(['i', 'iv', 'ix', 'xiv', 'xl', 'xc', 'cd', 'mcmxciv', 'mmmcmxcix']);
    expect([olMarker(3, 0), olMarker(27, 1), olMarker(2, 2), olMarker(5, 3)]).toEqual(['3.', 'aa.', 'ii.', '5.']);
  });

  it('counts runs of numbered siblings from their own start', () => {
    const ol = (id: string, start?: unknown) => ({ id, t: 'ol', a: start === undefined ? {} : { start } });
    const n = olNumbers([ol('a', 3), ol('b'), { id: 'p', t: 'p' }, ol('c', 7), ol('d'), ol('e', 'x'), ol('f', 0)]);
    expect([...n.entries()]).toEqual([['a', 3], ['b', 4], ['c', 7], ['d', 8], ['e', 9], ['f', 10]]);
    const fresh = olNumbers([ol('x', 0), ol('y')]);
    expect([...fresh.values()]).toEqual([1, 2]);
  });
});
