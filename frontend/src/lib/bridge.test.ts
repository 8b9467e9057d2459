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

describe('calls that fail', () => {
  it('tell a back end that answered "offline" (a server it asked) from one that is not there', async () => {
    const { call, connect, currentLink, HttpTransport } = await import('./bridge');
    const real = globalThis.fetch;
    const t = new HttpTransport('f'.repeat(64), 'http://127.0.0.1:1');
    t.subscribe = () => {};
    connect(t);
    try {
      globalThis.fetch = (async () => new Response(JSON.stringify({ err: { code: 'offline', message: 'sin conexión' } }))) as typeof fetch;
      await expect(call('devices', {})).rejects.toMatchObject({ code: 'offline', answered: true });
      expect(currentLink()).toBe('up');
      globalThis.fetch = (async () => { throw new TypeError('Failed to fetch'); }) as typeof fetch;
      const e = (await call('devices', {}).catch((x: unknown) => x)) as { code?: string; answered?: boolean };
      expect(e.code).toBe('offline');
      expect(e.answered).toBeUndefined();
      expect(currentLink()).toBe('down');
    } finally {
      globalThis.fetch = real;
    }
  });
});
