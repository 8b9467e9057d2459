// A long list built a slice at a time: its first items at once, the others
// in background tasks sized from the time the last one took (slices.ts), so
// the list is drawn, and keys are answered, before thousands of items are
// built.
import { flushSync } from 'svelte';
import { FIRST_SLICE, later, nextSlice } from './slices';

export class Growing {
  /** How many items are built; all of them (Infinity) once the slices are done. */
  built = $state(Infinity);
  private slice = FIRST_SLICE;
  private drawn = false;

  /** A list of `total` items that builds `first` of them at once. */
  constructor(total: number, first: number) {
    this.built = total > first ? first : Infinity;
  }

  /**
   * Run in an effect of the list: builds the next slice of the list (whose
   * length `total` gives, read when the slice is built) in a task of its
   * own, the first one after the first items are drawn; returns what
   * cancels it.
   */
  schedule(total: () => number): (() => void) | undefined {
    if (this.built === Infinity) return undefined;
    let stop: (() => void) | null = null;
    const run = () => {
      stop = null;
      this.drawn = true;
      const t0 = performance.now();
      this.built = this.built + this.slice >= total() ? Infinity : this.built + this.slice;
      flushSync();
      this.slice = nextSlice(this.slice, performance.now() - t0);
    };
    const frame = this.drawn ? 0 : requestAnimationFrame(() => { stop = later(run); });
    if (this.drawn) stop = later(run);
    return () => { cancelAnimationFrame(frame); stop?.(); };
  }
}
