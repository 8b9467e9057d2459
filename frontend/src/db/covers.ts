// A row page's cover as a CSS background.
import { PRESETS } from '../lib/covers';

export function coverStyle(cover: { preset?: string; att?: string }, url: (att: string) => string): string | null {
  if (cover.att) return `center / cover no-repeat url("${url(cover.att).replace(/"/g, '%22')}")`;
  if (cover.preset && PRESETS[cover.preset]) return PRESETS[cover.preset];
  return null;
}
