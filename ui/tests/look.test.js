'use strict';

// The page's look as laid out by chromium: title strip, footer, meter, switches, reduced
// motion, the font, the logo, and screenshots of the main screens for a person to look at.

const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, saveScreenshot, useEnvironment } = require('./lib/harness');

let env;
useEnvironment((made) => {
  env = made;
});

const RELEASE = { version: '1.4.2', bytes: 123456789, starts_with_computer: true };

// Waits until every finite transition or animation on the page has finished.
function transitionsDone(p) {
  return p.page.evaluate(() =>
    Promise.all(document.getAnimations().filter((a) => a.effect.getTiming().iterations !== Infinity).map((a) => a.finished)),
  );
}

function box(p, selector) {
  return p.page.locator(selector).first().boundingBox();
}

function style(p, selector, properties, pseudo) {
  return p.page.evaluate(
    ([s, props, pse]) => {
      const computed = getComputedStyle(document.querySelector(s), pse);
      return Object.fromEntries(props.map((name) => [name, computed.getPropertyValue(name)]));
    },
    [selector, properties, pseudo || null],
  );
}

test('screenshots of the welcome, downloading and ready screens', async (t) => {
  const p = await openPage(t, env);
  await p.resolve('release_info', RELEASE);
  await p.settle();
  await p.page.evaluate(() => document.fonts.ready);
  await saveScreenshot(p.page, 'welcome');
  await p.click('Install');
  await p.emit({ step: 'download', received: 48200000, total: 123456789 });
  await transitionsDone(p);
  await saveScreenshot(p.page, 'downloading');
  await p.emit({ step: 'check' });
  await saveScreenshot(p.page, 'checking');
  await p.emit({ step: 'done' });
  await transitionsDone(p);
  await saveScreenshot(p.page, 'ready');
  const q = await openPage(t, env, { noWebGL: true });
  await q.emit({ step: 'failed', message: 'Vorly is still open. Quit it from its icon in the menu bar, then try again.' });
  await saveScreenshot(q.page, 'failed-still-star');
  assert.deepEqual([...p.errors, ...q.errors], []);
});

test('the title strip: logo at 16 px, window buttons at the right, drag markers where they belong', async (t) => {
  const p = await openPage(t, env);
  const bar = await box(p, '.bar');
  assert.deepEqual([bar.x, bar.y, bar.width, bar.height], [0, 0, 640, 46]);
  const mark = await box(p, '.mark');
  assert.deepEqual([mark.x, mark.width, mark.height], [16, 22, 22]);
  assert.equal(mark.y + mark.height / 2, 23, 'centred in the strip');
  const close = await box(p, '#close');
  const minimise = await box(p, '#minimise');
  assert.deepEqual([close.width, close.height, close.x + close.width], [30, 26, 630]);
  assert.equal(close.x - (minimise.x + minimise.width), 10);

  const marked = await p.page.evaluate(() =>
    [...document.querySelectorAll('[data-shell-drag-region]')].map((e) => e.tagName.toLowerCase() + (e.className ? `.${e.className}` : '')),
  );
  assert.deepEqual(marked, ['header.bar', 'span.name', 'span.grow']);
  const underLogo = await p.page.evaluate(({ x, y }) => document.elementFromPoint(x, y).className, { x: mark.x + 11, y: mark.y + 11 });
  assert.equal(underLogo, 'bar', 'a press on the logo reaches the header');

  const m = await openPage(t, env, { platform: 'MacIntel' });
  assert.equal((await box(m, '.mark')).x, 84);
  assert.equal(await m.page.locator('.wkey').first().isVisible(), false);
  assert.equal((await style(m, '#close', ['display'])).display, 'none');
});

test('the hidden flag wins over the display of meter, switch row and still star', async (t) => {
  const p = await openPage(t, env);
  for (const id of ['#meter', '#extra', '#still']) {
    assert.equal((await style(p, id, ['display'])).display, 'none', id);
  }
  await p.click('Options');
  assert.equal((await style(p, '#extra', ['display'])).display, 'flex');
  await p.click('Install');
  assert.equal((await style(p, '#meter', ['display'])).display, 'flex');
});

test('the busy bar sweeps 40 % of the track whatever the last share, and gives the share back', async (t) => {
  const p = await openPage(t, env);
  await p.click('Install');
  await p.emit({ step: 'download', received: 8, total: 10 });
  await transitionsDone(p);
  const track = await box(p, '#track');
  assert.ok(Math.abs((await box(p, '#fill')).width - 0.8 * track.width) < 1);
  assert.equal((await style(p, '#fill', ['transition'])).transition, 'width 0.09s linear');
  await p.emit({ step: 'check' });
  const busy = await style(p, '#fill', ['width', 'animation-name', 'animation-duration', 'animation-iteration-count', 'transition-property']);
  assert.ok(Math.abs(parseFloat(busy.width) - 0.4 * track.width) < 0.5, busy.width);
  assert.deepEqual([busy['animation-name'], busy['animation-duration'], busy['animation-iteration-count']], ['sweep', '1.2s', 'infinite']);
  assert.equal((await style(p, '#fill', ['content'], '::after')).content, 'none', 'no head on the sweep');
  assert.equal((await style(p, '#track', ['overflow'])).overflow, 'hidden');
  assert.equal(await p.page.evaluate(() => document.getElementById('fill').style.width), '80%');
  await p.emit({ step: 'cancelled' });
  await p.click('Install');
  await p.emit({ step: 'download', received: 3, total: 10 });
  await transitionsDone(p);
  assert.ok(Math.abs((await box(p, '#fill')).width - 0.3 * track.width) < 1, 'a plain bar again');
});

test('with reduced motion the sweep stands still at the left and keys and switches do not animate', async (t) => {
  const p = await openPage(t, env, { reducedMotion: true });
  await p.click('Options');
  const key = await style(p, '.key', ['transition-duration']);
  const knob = await style(p, '.switch i', ['transition-duration'], '::after');
  const switchTrack = await style(p, '.switch i', ['transition-duration']);
  const windowKey = await style(p, '.wkey', ['transition-duration']);
  assert.deepEqual([key, knob, switchTrack].map((s) => s['transition-duration']), ['0s', '0s', '0s']);
  assert.equal(windowKey['transition-duration'], '0.14s, 0.14s', 'the window buttons keep theirs');

  await p.click('Install');
  await p.emit({ step: 'check' });
  const fill = await style(p, '#fill', ['animation-name', 'transform', 'transition-duration']);
  assert.deepEqual(fill, { 'animation-name': 'none', transform: 'none', 'transition-duration': '0s' });
  const [track, bar] = [await box(p, '#track'), await box(p, '#fill')];
  assert.equal(bar.x, track.x);
  assert.ok(Math.abs(bar.width - 0.4 * track.width) < 0.5);
});

test('a long failure text wraps inside the line, breaking words, and the keys keep their width', async (t) => {
  const p = await openPage(t, env);
  await p.emit({ step: 'failed', message: 'Check your internet connection and try again.' });
  const shortKey = await box(p, '#keys');
  const long = `Vorly could not be saved to this computer: ${'/Users/someone/Applications/'.repeat(4)}Vorly.app is not writable (os error 13)`;
  await p.emit({ step: 'failed', message: long });
  const [line, keys, lineStyle] = [await box(p, '#sub'), await box(p, '#keys'), await style(p, '#sub', ['line-height'])];
  assert.equal(keys.width, shortKey.width);
  assert.ok(line.x + line.width <= keys.x - 16 + 0.5, 'the line stays left of the keys');
  assert.ok(line.height >= 3 * parseFloat(lineStyle['line-height']), `wrapped over several lines (${line.height})`);
  const overflow = await p.page.evaluate(() => {
    const sub = document.getElementById('sub');
    return sub.scrollWidth - sub.clientWidth;
  });
  assert.equal(overflow, 0, 'no word runs out of the line');
});

test('text cannot be selected; the pointer is an arrow except over keys and switches', async (t) => {
  const p = await openPage(t, env);
  await p.click('Options');
  const cases = [
    ['body', 'default', 'none'],
    ['#title', 'default', 'none'],
    ['#sub', 'default', 'none'],
    ['.key', 'pointer', 'none'],
    ['.switch', 'pointer', 'none'],
  ];
  for (const [selector, cursor, select] of cases) {
    const s = await style(p, selector, ['cursor', 'user-select']);
    assert.deepEqual([s.cursor, s['user-select']], [cursor, select], selector);
  }
});

test('switches draw their state: the knob moves 12 px and the track lights up', async (t) => {
  const p = await openPage(t, env);
  await p.click('Options');
  const on = [await style(p, '.switch i', ['background-color']), await style(p, '.switch i', ['transform', 'background-color'], '::after')];
  await p.click('Add a desktop shortcut');
  await transitionsDone(p);
  const off = [await style(p, '.switch i', ['background-color']), await style(p, '.switch i', ['transform', 'background-color'], '::after')];
  assert.deepEqual(on, [{ 'background-color': 'rgb(98, 115, 248)' }, { transform: 'matrix(1, 0, 0, 1, 12, 0)', 'background-color': 'rgb(255, 255, 255)' }]);
  assert.deepEqual(off, [{ 'background-color': 'rgba(255, 255, 255, 0.15)' }, { transform: 'none', 'background-color': 'rgb(201, 205, 216)' }]);
});

test('the page is set in the built-in Geist font on the dark room colour', async (t) => {
  const p = await openPage(t, env);
  const font = await p.page.evaluate(async () => {
    await document.fonts.ready;
    const faces = [...document.fonts].map((f) => `${f.family}|${f.weight}|${f.status}`);
    return { faces, check: document.fonts.check('400 13px Geist') };
  });
  assert.deepEqual(font, { faces: ['Geist|100 900|loaded'], check: true });
  assert.equal((await style(p, 'body', ['background-color']))['background-color'], 'rgb(9, 10, 14)');
  const title = await style(p, '#title', ['font-family', 'font-size', 'font-weight', 'color']);
  assert.deepEqual(title, { 'font-family': 'Geist, "Segoe UI Variable Text", "Segoe UI", -apple-system, system-ui, sans-serif', 'font-size': '21px', 'font-weight': '600', color: 'rgb(245, 246, 248)' });
});

test('the glow behind the star: the deep-accent ellipse lies over the accent one', async (t) => {
  const p = await openPage(t, env);
  const image = (await style(p, '.win', ['background-image'], '::before'))['background-image'];
  // Of a list of backgrounds the first is drawn on top.
  const layers = image.split(/,\s*(?=radial-gradient\()/);
  assert.deepEqual(layers, [
    'radial-gradient(90% 60% at 50% 120%, rgba(27, 47, 176, 0.22), rgba(0, 0, 0, 0) 70%)',
    'radial-gradient(60% 55% at 50% 40%, rgba(51, 85, 255, 0.14), rgba(0, 0, 0, 0) 70%)',
  ]);
  assert.equal((await style(p, '.win', ['pointer-events'], '::before'))['pointer-events'], 'none');
});

test('the logo\'s depth is the star outline swept 10 units down', async (t) => {
  const p = await openPage(t, env);
  const mismatches = await p.page.evaluate(() => {
    const [depth, star] = document.querySelectorAll('.mark path');
    const point = (x, y) => Object.assign(new DOMPoint(), { x, y });
    const inStar = (x, y) => star.isPointInFill(point(x, y));
    const swept = (x, y) => {
      for (let t = 0; t <= 10; t += 0.05) if (inStar(x, y - t)) return true;
      return false;
    };
    const wrong = [];
    for (let y = 0.3; y < 100; y += 0.7) {
      for (let x = 0.3; x < 100; x += 0.7) {
        const expected = swept(x, y);
        if (depth.isPointInFill(point(x, y)) === expected) continue;
        // Within a hair of the edge both answers are fine.
        const near = [[0.15, 0], [-0.15, 0], [0, 0.15], [0, -0.15]].some(([dx, dy]) => swept(x + dx, y + dy) !== expected);
        if (!near) wrong.push([x, y]);
      }
    }
    return wrong;
  });
  assert.deepEqual(mismatches, []);
});
