// The nearest element that scrolls an element vertically (the window's scroller
// when none). Boxes that only scroll sideways (marked data-hscroll) are passed
// over: their computed vertical overflow is "auto" too, but they grow with
// their content.
export function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    if (p.dataset.hscroll !== undefined) continue;
    const o = getComputedStyle(p).overflowY;
    if (o === 'auto' || o === 'scroll') return p;
  }
  return null;
}

/** The part of an element's box that its scroller shows: the top offset into the element and the height. */
export interface Viewport { top: number; height: number }

/**
 * Calls `on` with the element's viewport now, then at most once a frame when
 * its scroller scrolls or resizes; returns the stop function. The scroller is
 * found once, and the viewport is read at the start of a frame, before the
 * page changes anything, so reading it never forces a layout of its own.
 */
export function watchViewport(el: HTMLElement, on: (v: Viewport) => void): () => void {
  const sp = scrollParent(el);
  const target: HTMLElement | Window = sp ?? window;
  const read = (): Viewport => {
    const top = el.getBoundingClientRect().top;
    const vTop = sp ? sp.getBoundingClientRect().top : 0;
    return { top: Math.max(0, vTop - top), height: sp ? sp.clientHeight : window.innerHeight };
  };
  let frame = 0;
  const tick = () => { if (!frame) frame = requestAnimationFrame(() => { frame = 0; on(read()); }); };
  target.addEventListener('scroll', tick, { passive: true });
  window.addEventListener('resize', tick);
  const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(tick);
  ro?.observe(sp ?? document.documentElement);
  on(read());
  return () => { target.removeEventListener('scroll', tick); window.removeEventListener('resize', tick); ro?.disconnect(); cancelAnimationFrame(frame); };
}

/**
 * Calls `on` now, then at most once a frame when `el` itself scrolls or
 * changes size (a box that scrolls sideways, say); returns the stop function.
 */
export function watchScroll(el: HTMLElement, on: () => void): () => void {
  let frame = 0;
  const tick = () => { if (!frame) frame = requestAnimationFrame(() => { frame = 0; on(); }); };
  el.addEventListener('scroll', tick, { passive: true });
  const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(tick);
  ro?.observe(el);
  on();
  return () => { el.removeEventListener('scroll', tick); ro?.disconnect(); cancelAnimationFrame(frame); };
}
