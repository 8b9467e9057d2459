// Titles of related pages, asked once each and kept for every database view.
import { ac } from '../lib/api';

class Titles {
  pages = $state<Record<string, string>>({});
  private asked = new Set<string>();

  /** The page's title once known ('' while asking or when it has none). */
  title(id: string): string {
    if (!this.asked.has(id)) {
      this.asked.add(id);
      void ac('summary', { id }).then((s) => { this.pages[id] = s?.page?.title ?? ''; }, () => { this.pages[id] = ''; });
    }
    return this.pages[id] ?? '';
  }

  /** Forgets what was asked, so changed titles are asked again. */
  forget() { this.asked.clear(); }
}
export const titles = new Titles();
