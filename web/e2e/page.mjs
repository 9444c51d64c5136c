// What the browser tests observe of a page, and the few actions they need beyond clicks.

/** Console errors, uncaught exceptions and API requests of a page, each stamped with the phase. */
export function watchPage(page) {
  const seen = { phase: 'load', errors: [], requests: [] };
  page.on('console', (m) => {
    if (m.type() === 'error') seen.errors.push({ phase: seen.phase, text: m.text() });
  });
  page.on('pageerror', (e) => seen.errors.push({ phase: seen.phase, text: `uncaught: ${e.message}` }));
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (u.pathname.startsWith('/api/'))
      seen.requests.push({ at: Date.now(), method: r.method(), path: u.pathname + u.search });
  });
  return seen;
}

/** Polls fn until it returns a truthy value; the error names what was awaited and what was seen. */
export async function waitFor(what, fn, { timeout = 5000, every = 100 } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    last = await fn();
    if (last && !(typeof last === 'object' && 'ok' in last && !last.ok)) return last;
    if (Date.now() > end) {
      const got = last && typeof last === 'object' && 'got' in last ? `; last seen: ${last.got}` : '';
      throw new Error(`timed out after ${timeout} ms waiting for ${what}${got}`);
    }
    await new Promise((r) => setTimeout(r, every));
  }
}

/**
 * Makes the document report itself hidden (or shown again) and fires visibilitychange, as the
 * browser does when its window is minimised or its tab is in the background. Headless Chromium
 * keeps every page visible (minimising or switching tabs changes nothing there), so this is the
 * way to hide a page under test; the requests the page then makes still go to the real server.
 */
export async function setHidden(page, hidden) {
  await page.evaluate((h) => {
    if (h) {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    } else {
      delete document.hidden;
      delete document.visibilityState;
    }
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

/** Sends the desktop shell's menu event exactly as the window does. */
export function shellNav(page, detail) {
  return page.evaluate((d) => window.dispatchEvent(new CustomEvent('studio:nav', { detail: d })), detail);
}

export const text = (page, selector) => page.locator(selector).first().innerText();
export const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
export const rootAttr = (page, name) => page.evaluate((n) => document.documentElement.getAttribute(n), name);
export const bodyBackground = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

/**
 * The visible selects under root whose chosen option is cut short. A select reports no overflow
 * of its own, so the text is measured with its font and set against the room left by the
 * paddings and the drop-down arrow (about 20 px in Chromium, outside the padding).
 */
export function clippedSelects(page, root = 'body') {
  return page
    .locator(root)
    .first()
    .evaluate((el) => {
      const ctx = document.createElement('canvas').getContext('2d');
      const out = [];
      for (const s of el.querySelectorAll('select')) {
        if (!s.offsetParent || s.selectedIndex < 0) continue;
        const cs = getComputedStyle(s);
        ctx.font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
        const text = s.options[s.selectedIndex].text;
        const need = ctx.measureText(text).width + parseFloat(cs.paddingLeft) + parseFloat(cs.paddingRight) + 20;
        if (need > s.clientWidth)
          out.push(
            `${s.name || s.getAttribute('aria-label') || 'select'} "${text}" needs ${Math.ceil(need)} px, has ${s.clientWidth}`,
          );
      }
      return out;
    });
}

/**
 * What the layout hides under root: a tab strip whose tabs do not all show whole, and controls
 * in view that another element covers at their centre (a click there would reach the other one).
 * Controls drawn invisible on purpose (no size, transparent, hidden) are left out.
 */
export function layoutFaults(page, root = 'body') {
  return page
    .locator(root)
    .first()
    .evaluate((el) => {
      const out = [];
      const name = (c) =>
        c.getAttribute('data-action') ||
        c.getAttribute('name') ||
        c.getAttribute('data-tab') ||
        c.getAttribute('aria-label') ||
        (c.textContent || '').trim().slice(0, 30) ||
        c.tagName.toLowerCase();
      for (const strip of el.querySelectorAll('.tabs')) {
        const box = strip.getBoundingClientRect();
        for (const tab of strip.querySelectorAll('[data-tab]')) {
          const r = tab.getBoundingClientRect();
          if (r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.width < tab.scrollWidth - 0.5)
            out.push(`tab "${name(tab)}" cut by its strip`);
        }
        if (strip.scrollWidth > strip.clientWidth + 1) out.push('tab strip scrolls');
      }
      const vw = window.innerWidth;
      const vh = window.innerHeight;
      for (const c of el.querySelectorAll('button, input, select, textarea, a[href]')) {
        const r = c.getBoundingClientRect();
        const cs = getComputedStyle(c);
        if (r.width < 2 || r.height < 2 || cs.visibility === 'hidden' || Number(cs.opacity) === 0 || !c.offsetParent)
          continue;
        const x = r.left + r.width / 2;
        const y = r.top + r.height / 2;
        if (x < 0 || y < 0 || x >= vw || y >= vh) continue;
        // Scrolled out of a scrolling box (the timeline, the chat): not in view, nothing to cover.
        let clipped = false;
        for (let p = c.parentElement; p && !clipped; p = p.parentElement) {
          if (getComputedStyle(p).overflow === 'visible') continue;
          const b = p.getBoundingClientRect();
          clipped = x < b.left || x > b.right || y < b.top || y > b.bottom;
        }
        if (clipped) continue;
        const hit = document.elementFromPoint(x, y);
        if (!hit || hit === c || c.contains(hit) || hit.contains(c) || hit.closest('label')?.contains(c)) continue;
        out.push(
          `${c.tagName.toLowerCase()} "${name(c)}" covered by ${hit.tagName.toLowerCase()}.${[...hit.classList].join('.')}`,
        );
      }
      return out;
    });
}
