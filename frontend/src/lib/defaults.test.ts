import { afterEach, describe, expect, it } from 'vitest';
import { loadLanguage } from './i18n.svelte';
import { propLabel, spaceLabel, viewLabel } from './defaults';

afterEach(() => loadLanguage('en'));

describe('default names', () => {
  it('shows the stored default names in the chosen language and the names users gave as written', async () => {
    await loadLanguage('fr');
    const cases: [string, string][] = [
      [spaceLabel({ kind: 'personal', name: 'Personal' }), 'Personnel'],
      [spaceLabel({ kind: 'personal', name: 'Mes notes' }), 'Mes notes'],
      // A team named "Personal" was named so by someone.
      [spaceLabel({ kind: 'team', name: 'Personal' }), 'Personal'],
      [viewLabel({ type: 'table', name: 'Table' }), 'Tableau'],
      [viewLabel({ type: 'board', name: 'Board' }), 'Kanban'],
      [viewLabel({ type: 'board', name: '' }), 'Kanban'],
      [viewLabel({ type: 'board', name: 'Table' }), 'Table'],
      [viewLabel({ type: 'table', name: 'Sprint' }), 'Sprint'],
      [viewLabel({ type: 'toString', name: 'toString' }), 'toString'],
      [propLabel({ type: 'title', name: 'Name' }), 'Nom'],
      [propLabel({ type: 'multi_select', name: 'Tags' }), 'Étiquettes'],
      [propLabel({ type: 'text', name: 'New property' }), 'Nouvelle propriété'],
      [propLabel({ type: 'text', name: 'Name' }), 'Name'],
      [propLabel({ type: 'title', name: 'Titre' }), 'Titre'],
    ];
    for (const [shown, want] of cases) expect(shown).toBe(want);
  });
});
