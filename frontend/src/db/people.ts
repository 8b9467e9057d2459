// The people a database offers: the user, then the members of the database's space.
import { ac } from '../lib/api';
import { acctView } from '../lib/accounts.svelte';
import { msg } from '../lib/i18n.svelte';
import type { Person } from './model';

export async function loadPeople(db: string): Promise<Person[]> {
  const me = acctView();
  const list: Person[] = me?.userId ? [{ id: me.userId, name: me.name || msg('team_you') }] : [];
  try {
    const space = (await ac('summary', { id: db }))?.page?.spaceId;
    if (space) {
      for (const m of (await ac('members', { space })) ?? []) {
        const uid = String(m.userId ?? m.id ?? '');
        if (uid && !list.some((p) => p.id === uid)) list.push({ id: uid, name: m.name || uid.slice(0, 6) });
      }
    }
  } catch (e) { console.error(e); }
  return list;
}
