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
    if (u.pathname.startsWith('/api/')) seen.requests.push({ at: Date.now(), method: r.method(), path: u.pathname + u.search });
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
  return page.locator(root).first().evaluate((el) => {
    const ctx = document.createElement('canvas').getContext('2d');
    const out = [];
    for (const s of el.querySelectorAll('select')) {
      if (!s.offsetParent || s.selectedIndex < 0) continue;
      const cs = getComputedStyle(s);
      ctx.font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
      const text = s.options[s.selectedIndex].text;
      const need = ctx.measureText(text).width + parseFloat(cs.paddingLeft) + parseFloat(cs.paddingRight) + 20;
      if (need > s.clientWidth) out.push(`${s.name || s.getAttribute('aria-label') || 'select'} "${text}" needs ${Math.ceil(need)} px, has ${s.clientWidth}`);
    }
    return out;
  });
}
