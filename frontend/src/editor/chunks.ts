// The groups a long page's top blocks are laid out in. The browser lays out
// a changed block's group and the groups around it, not every block of the
// page, so a key typed in a page of thousands of blocks costs what it costs
// in a short one. A block stays in its group while it stays beside it (a
// group's element is never rebuilt for an edit elsewhere); new blocks join
// the group they are put in, or start a new one after a full group.

/** A group of consecutive blocks; its key stays while the group exists. */
export interface Chunk { key: number; ids: string[] }

/** Blocks per group when a page is drawn. */
export const CHUNK_SIZE = 50;

export class Chunker {
  private group = new Map<string, number>();
  private nextKey = 0;

  constructor(private size = CHUNK_SIZE) {}

  /** The groups of `ids` in order, keeping the groups of blocks seen before. */
  split(ids: readonly string[]): Chunk[] {
    // For each position, the group of the next block that has one.
    const ahead = new Array<number | undefined>(ids.length);
    let next: number | undefined;
    for (let i = ids.length - 1; i >= 0; i--) {
      ahead[i] = next;
      const g = this.group.get(ids[i]);
      if (g !== undefined) next = g;
    }
    const out: Chunk[] = [];
    const passed = new Set<number>();
    let cur: Chunk | null = null;
    const open = (key: number) => {
      if (cur) passed.add(cur.key);
      cur = { key, ids: [] };
      out.push(cur);
      return cur;
    };
    ids.forEach((id, i) => {
      const g = this.group.get(id);
      let into: Chunk | null = cur;
      if (g !== undefined && !passed.has(g) && g !== cur?.key) into = open(g);
      else if (g === undefined || g !== cur?.key) {
        // A new block, or one moved away from its group.
        const after = ahead[i];
        if (!cur) into = after !== undefined && !passed.has(after) ? open(after) : open(this.nextKey++);
        else if (after !== cur.key && cur.ids.length >= this.size) into = open(this.nextKey++);
      }
      into!.ids.push(id);
    });
    this.group = new Map(out.flatMap((c) => c.ids.map((id) => [id, c.key] as const)));
    return out;
  }
}
