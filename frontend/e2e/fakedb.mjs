// A database double served in place of the back end's database commands, for
// end-to-end runs of the database views while the back end cannot edit
// databases: it keeps one schema with its views and rows in memory, groups by
// select and check-box properties, searches titles and can be told to refuse
// every edit (as a back end that has stopped would). A query's limit cuts the
// rows and each group's rows as the back end does, counts staying whole.
const iso = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;

export function fakeDatabase(id, title, rowIds, extraProps = 0) {
  let n = 100;
  const next = (p) => `${p}${++n}`;
  const today = new Date();
  const day = (k) => iso(new Date(today.getFullYear(), today.getMonth(), today.getDate() + k));
  const db = {
    id, title, refuse: false,
    props: [
      { id: 'title', name: 'Name', type: 'title', k: 'a0', cfg: {}, options: [] },
      { id: 'stage', name: 'Stage', type: 'select', k: 'a1', cfg: {}, options: [
        { id: 'o1', name: 'Idea', color: 'gray', k: 'a' }, { id: 'o2', name: 'Writing', color: 'blue', k: 'b' }, { id: 'o3', name: 'Published', color: 'green', k: 'c' }] },
      { id: 'price', name: 'Price', type: 'number', k: 'a2', cfg: { format: 'EUR' }, options: [] },
      { id: 'due', name: 'Due', type: 'date', k: 'a3', cfg: {}, options: [] },
      { id: 'done', name: 'Done', type: 'checkbox', k: 'a4', cfg: {}, options: [] },
      { id: 'site', name: 'Site', type: 'url', k: 'a5', cfg: {}, options: [] },
      { id: 'score', name: 'Score', type: 'formula', k: 'a6', cfg: { expr: 'prop("Price") * 2' }, options: [] },
    ].concat(Array.from({ length: extraProps }, (_, i) => ({ id: `t${i}`, name: `Note ${i + 1}`, type: 'text', k: `c${String(i).padStart(2, '0')}`, cfg: {}, options: [] }))),
    views: [{ id: 'v1', name: 'All books', type: 'table', filter: null, sorts: [], group: null, props: [], opts: {} }],
    templates: [],
    rows: [],
  };
  const titles = ['The quiet harbour', 'Notes on a very long journey across the northern mountains and the sea beyond them', 'Small gardens', 'Winter light', 'Field guide to rivers'];
  rowIds.forEach((rid, i) => db.rows.push({
    id: rid, title: [{ t: titles[i % titles.length] }], icon: i === 0 ? { emoji: '📘' } : null, k: `r${i}`, updatedAt: Date.now() - i * 86400000,
    preview: i % 2 ? 'A first paragraph of the page, shown where the card has no picture.' : '', cover: null, image: null,
    values: {
      stage: { select: ['o1', 'o2', 'o3', 'o2', null][i % 5] }, price: { number: [12.5, 30, 8, 1999.99, null][i % 5] },
      due: { date: i === 1 ? { start: day(-1), end: day(2) } : { start: day(i * 3 - 4) } }, done: { checkbox: i % 3 === 0 },
      site: { short: i === 0 ? 'example.org' : null }, score: { computed: i === 2 ? { error: { code: 'division_by_zero', args: [] } } : { num: 25 * (i + 1) } },
      ...Object.fromEntries(Array.from({ length: extraProps }, (_, j) => [`t${j}`, { text: [{ t: `cell ${i}.${j}` }] }])),
    },
  }));
  const viewOf = (vid) => db.views.find((v) => v.id === vid) ?? db.views[0];
  const schema = () => ({ id: db.id, inline: true, props: db.props, views: db.views, templates: db.templates });
  const bare = (rt) => (rt ?? []).map((r) => r.t ?? '').join('');

  function query(q) {
    const view = viewOf(q.view);
    let rows = db.rows.slice();
    if (q.search) rows = rows.filter((r) => bare(r.title).toLowerCase().includes(q.search.toLowerCase()));
    // A date window keeps the rows whose days (start to end) meet it.
    if (q.window) {
      const at = (t) => (t ? new Date(`${t.slice(0, 10)}T00:00`).getTime() : NaN);
      rows = rows.filter((r) => {
        const d = r.values[q.window.prop]?.date;
        const from = at(d?.start);
        const to = Math.max(from, at((q.window.end ? r.values[q.window.end]?.date?.start : d?.end) ?? d?.start));
        return from < q.window.to && to >= q.window.from;
      });
    }
    for (const s of [...(view.sorts ?? [])].reverse()) {
      const val = (r) => (s.prop === 'title' ? bare(r.title) : JSON.stringify(r.values[s.prop] ?? ''));
      rows.sort((a, b) => (val(a) < val(b) ? -1 : val(a) > val(b) ? 1 : 0) * (s.dir === 'desc' ? -1 : 1));
    }
    let groups = null;
    const gp = view.group && db.props.find((p) => p.id === view.group.prop);
    if (gp && (gp.type === 'select' || gp.type === 'multi_select')) {
      const keyOf = (r) => (gp.type === 'select' ? r.values[gp.id]?.select : r.values[gp.id]?.multi?.[0]) || '__none__';
      groups = [...gp.options.map((o) => ({ key: o.id, label: o.name, option: o })), { key: '__none__', label: '', option: null }]
        .map((g) => { const list = rows.filter((r) => keyOf(r) === g.key); return { ...g, rows: list, count: list.length, hidden: !!view.group.hide_empty && !list.length }; });
    } else if (gp && gp.type === 'checkbox') {
      groups = ['true', 'false'].map((key) => { const list = rows.filter((r) => String(r.values[gp.id]?.checkbox === true) === key); return { key, label: key === 'true' ? '✓' : '✗', option: null, rows: list, count: list.length, hidden: false }; });
    }
    const limit = Number.isInteger(q.limit) && q.limit >= 0 ? q.limit : null;
    const cut = (list) => (limit === null ? list : list.slice(0, limit));
    return { title: db.title, db: schema(), view, rows: cut(rows), groups: groups?.map((g) => ({ ...g, rows: cut(g.rows) })) ?? null, total: rows.length };
  }

  function op(o) {
    if (db.refuse) throw { code: 'io', message: 'disco lleno' };
    switch (o.op) {
      case 'updateView': db.views = db.views.map((v) => (v.id === o.view.id ? o.view : v)); return null;
      case 'createView': { const v = { id: next('v'), name: o.name, type: o.type, filter: null, sorts: [], group: null, props: [], opts: {} }; db.views.push(v); return v.id; }
      case 'duplicateView': { const v = { ...viewOf(o.view), id: next('v') }; db.views.push(v); return v.id; }
      case 'deleteView': db.views = db.views.filter((v) => v.id !== o.view); return null;
      case 'setValue': { const r = db.rows.find((x) => x.id === o.row); if (r) r.values[o.prop] = o.value ?? {}; return null; }
      case 'addProp': { const p = { id: next('p'), name: o.name, type: o.type, k: `b${n}`, cfg: {}, options: [] }; db.props.push(p); return p.id; }
      case 'updateProp': { const p = db.props.find((x) => x.id === o.prop); if (p) { p.name = o.name; p.cfg = o.cfg; } return null; }
      case 'changeType': { const p = db.props.find((x) => x.id === o.prop); if (p) { p.type = o.type; p.cfg = {}; } return null; }
      case 'deleteProp': db.props = db.props.filter((p) => p.id !== o.prop); return null;
      case 'setOption': {
        const p = db.props.find((x) => x.id === o.prop);
        if (!o.option.id) { const id = next('o'); p.options.push({ ...o.option, id, k: `z${n}` }); return id; }
        p.options = p.options.map((x) => (x.id === o.option.id ? { ...x, ...o.option } : x)); return null;
      }
      case 'moveRow': {
        const i = db.rows.findIndex((r) => r.id === o.row);
        const [r] = db.rows.splice(i, 1);
        const at = o.after === null ? 0 : db.rows.findIndex((x) => x.id === o.after) + 1;
        db.rows.splice(at, 0, r); return null;
      }
      case 'addRow': {
        const r = { id: next('row'), title: o.title ?? [], icon: null, k: 'x', updatedAt: Date.now(), preview: '', cover: null, image: null, values: { ...(o.values ?? {}) } };
        db.rows.push(r); return r.id;
      }
      default: return null;
    }
  }

  /** The answer to one command on this database, or undefined when it is not one (the back end answers it). */
  function answer(name, args) {
    const mine = (dbId) => dbId === db.id;
    const myRow = (rid) => db.rows.some((r) => r.id === rid);
    switch (name) {
      case 'db_query': return mine(args.query?.db) ? query(args.query) : undefined;
      case 'db_op': return mine(args.op?.db) || myRow(args.op?.row) ? op(args.op) : undefined;
      case 'db_schema': return mine(args.db) ? schema() : undefined;
      case 'db_row': { const row = db.rows.find((r) => r.id === args.row); return row ? { row, db: schema() } : { row: null, db: null }; }
      case 'check_formula': if (!mine(args.db)) return undefined;
        return /prop\("(?!Price|Name|Stage|Due|Done|Site)/.test(args.source)
          ? { error: { code: 'unknown_property', args: [/prop\("([^"]*)"/.exec(args.source)[1]] } } : { type: 'number' };
      default: return undefined;
    }
  }
  return { db, answer };
}

/** Serves the double's commands to the page and leaves every other command to the doubles routed before it, then the back end. */
export async function routeDatabase(page, fake, rowParent) {
  await page.route('**/invoke/*', async (route) => {
    const name = decodeURIComponent(new URL(route.request().url()).pathname.split('/').pop());
    const args = JSON.parse(route.request().postData() || '{}');
    let out;
    try { out = fake.answer(name, args); } catch (e) { return route.fulfill({ json: { err: e } }); }
    if (out !== undefined) return route.fulfill({ json: { ok: out } });
    if ((name === 'page_open' || name === 'page_get') && rowParent(args.id)) {
      const res = await route.fetch();
      const body = await res.json();
      if (body?.ok) body.ok = { ...body.ok, ...rowParent(args.id) };
      return route.fulfill({ response: res, json: body });
    }
    // Another double routed before this one may answer it, else the back end.
    return route.fallback();
  });
}
