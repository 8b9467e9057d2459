import { describe, expect, it } from 'vitest';
import { takeToken } from './bridge';

describe('takeToken', () => {
  it('takes the token from the fragment, removes it from the address and keeps it for reloads', () => {
    const token = 'ab'.repeat(32);
    const store = new Map<string, string>();
    const storage = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) } as Storage;
    let replaced = '';
    const hist = { state: null, replaceState: (_s: unknown, _t: string, url: string) => { replaced = url; } } as unknown as History;
    expect(takeToken({ hash: `#t=${token}`, pathname: '/', search: '' } as Location, hist, storage)).toBe(token);
    expect(replaced).toBe('/');
    expect(takeToken({ hash: '', pathname: '/', search: '' } as Location, hist, storage)).toBe(token);
    expect(takeToken({ hash: '#t=<bad>', pathname: '/', search: '' } as Location, hist, null)).toBe('');
  });
});
