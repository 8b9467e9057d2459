// The people a database offers: the user, then the members of the database's space.
import { ac } from '../lib/api';
import { acctView } from '../lib/accounts.svelte';
import { msg } from '../lib/i18n.svelte';
import { spacePeople } from '../lib/team';
import type { Person } from './model';

export async function loadPeople(db: string): Promise<Person[]> {
  const me = acctView();
  const list: Person[] = me?.userId ? [{ id: me.userId, name: me.name || msg('team_you') }] : [];
  try {
    const space = (await ac('summary', { id: db }))?.page?.spaceId;
    if (space) {
      for (const m of await spacePeople(space)) {
        if (!list.some((p) => p.id === m.id)) list.push({ id: m.id, name: m.name || m.id.slice(0, 6) });
      }
    }
  } catch (e) { console.error(e); }
  return list;
}
