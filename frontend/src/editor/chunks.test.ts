import { describe, expect, it } from 'vitest';
import { Chunker } from './chunks';

const ids = (n: number, from = 0) => Array.from({ length: n }, (_, i) => `b${from + i}`);
const shape = (chunks: { key: number; ids: string[] }[]) => chunks.map((c) => `${c.key}:${c.ids.length}`);

describe('block groups', () => {
  it('cuts a drawn page into full groups and fills the last one as more blocks are built', () => {
    const c = new Chunker(4);
    expect(shape(c.split(ids(6)))).toEqual(['0:4', '1:2']);
    expect(shape(c.split(ids(11)))).toEqual(['0:4', '1:4', '2:3']);
  });

  it('keeps every group but the one an edit touches', () => {
    const c = new Chunker(4);
    const before = c.split(ids(12));
    const cases: [string, string[], string[]][] = [
      ['a block inserted inside a group joins it', [...ids(5), 'n', ...ids(7, 5)], ['0:4', '1:5', '2:4']],
      ['a block inserted at a full group\'s end starts a group', [...ids(8), 'n', ...ids(4, 8)], ['0:4', '1:4', '3:1', '2:4']],
      ['a block inserted first joins the first group', ['n', ...ids(12)], ['0:5', '1:4', '2:4']],
      ['a deleted block leaves its group smaller', ids(12).filter((id) => id !== 'b6'), ['0:4', '1:3', '2:4']],
      ['an emptied group goes', ids(12).filter((id) => !['b4', 'b5', 'b6', 'b7'].includes(id)), ['0:4', '2:4']],
      ['a block moved to another group joins that group', [...ids(4).filter((id) => id !== 'b1'), ...ids(6, 4), 'b1', ...ids(2, 10)], ['0:3', '1:4', '2:5']],
    ];
    for (const [what, next, want] of cases) {
      const fresh = new Chunker(4);
      fresh.split(ids(12));
      expect(shape(fresh.split(next)), what).toEqual(want);
    }
    expect(before.map((g) => g.ids[0])).toEqual(['b0', 'b4', 'b8']);
  });

  it('lists every block once, in order', () => {
    const c = new Chunker(3);
    c.split(ids(10));
    const order = ['b9', 'x', ...ids(4), 'y', 'z', ...ids(5, 4), 'w'];
    expect(c.split(order).flatMap((g) => g.ids)).toEqual(order);
    const keys = c.split(order).map((g) => g.key);
    expect(new Set(keys).size).toBe(keys.length);
  });
});
