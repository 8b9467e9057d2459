// The icons of layouts and property types.
export const LAYOUT_ICONS: Record<string, string> = {
  table: 'table_simple', board: 'board', list: 'list', gallery: 'grid_dots', calendar: 'calendar', timeline: 'data_bar_vertical',
};

export const TYPE_ICONS: Record<string, string> = {
  title: 'text_t', text: 'text_align_left', number: 'text_number_list_ltr', select: 'chevron_down', multi_select: 'text_bullet_list',
  date: 'calendar_ltr', person: 'person', checkbox: 'checkbox_checked', url: 'link', email: 'mail', phone: 'phone',
  relation: 'arrow_forward', rollup: 'search', formula: 'math_formula', created_time: 'clock', created_by: 'person_circle',
  edited_time: 'clock', edited_by: 'person_circle', unique_id: 'key',
};
