import { describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { connect } from '../lib/bridge';
import { app, resetApp } from '../lib/app.svelte';
import Sidebar from './Sidebar.svelte';

describe('Sidebar', () => {
  it('shows page titles as text, never as markup', () => {
    resetApp();
    connect({ invoke: async () => null, subscribe() {} });
    const evil = '<img src=x onerror="window.pwned=1">';
    app.acct = 'A';
    app.spaces = [{ id: 'ps', kind: 'personal', name: 'Me' }, { id: 't', kind: 'team', name: evil }];
    app.favorites = [{ id: 'f', title: evil }];
    app.kids = { 'space:ps': [{ id: 'n', title: evil, hasChildren: false }] };
    app.tags = [{ id: 'g', name: evil }];
    const target = document.createElement('div');
    document.body.appendChild(target);
    const c = mount(Sidebar, { target });
    flushSync();
    expect(target.querySelector('img')).toBeNull();
    expect(target.textContent).toContain(evil);
    expect(target.querySelectorAll('[data-row]').length).toBeGreaterThanOrEqual(3);
    unmount(c);
  });
});
