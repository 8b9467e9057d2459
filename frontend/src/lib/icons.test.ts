import { describe, expect, it } from 'vitest';
import { ICON_NAMES, iconClass, iconPaths, iconSvg } from './icons';

describe('icon set', () => {
  it('writes an icon as standalone SVG markup, and nothing for an unknown name', () => {
    const svg = iconSvg('document', 14);
    // Without its namespace an SVG used as an image (the masks below) draws nothing.
    expect(svg).toMatch(/^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" /);
    expect(svg).toContain('width="14"');
    expect(svg.match(/<path /g)?.length).toBe(iconPaths('document').length);
    expect(iconSvg('star_f')).toContain('fill="currentColor"');
    expect(iconSvg('no_such_icon')).toBe('');
    expect(ICON_NAMES.length).toBe(211);
  });

  it('gives each masked icon one rule in a shared style sheet', () => {
    expect(iconClass('tag')).toBe('ic ic-tag');
    expect(iconClass('tag')).toBe('ic ic-tag');
    const rules = [...(document.querySelector<HTMLStyleElement>('style[data-icons]')?.sheet?.cssRules ?? [])].map((r) => r.cssText);
    const tag = rules.filter((r) => r.startsWith('.ic-tag'));
    expect(tag.length).toBe(1);
    expect(decodeURIComponent(tag[0])).toContain('xmlns="http://www.w3.org/2000/svg"');
    expect(decodeURIComponent(tag[0])).not.toContain('currentColor');
  });
});
