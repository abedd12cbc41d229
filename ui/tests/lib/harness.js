'use strict';

// Shared set-up of the page tests: Debian's chromium (its headless shell) driven by
// playwright-core, the page served with its real policy, and the mock shell in place before the
// page's own scripts run.

const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { installMockShell } = require('./mock-shell');
const { startPageServer } = require('./server');

const ARTIFACTS = path.resolve(__dirname, '..', 'artifacts');

// Chromium's headless shell: the same engine without the browser around it (its window, its own
// pages and services), which in the full browser's headless mode cost three times the processor
// time for the same tests.
function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium-headless-shell',
    headless: true,
    // Playwright gives every launch a fresh temporary profile of its own.
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// One browser and one page server for a test file.
async function setUp() {
  const browser = await launchBrowser();
  const server = await startPageServer();
  return {
    browser,
    server,
    async tearDown() {
      await browser.close();
      await server.close();
    },
  };
}

class Page {
  constructor(page, errors, warnings) {
    this.page = page;
    this.errors = errors;
    this.warnings = warnings;
  }

  calls(command) {
    return this.page.evaluate((name) => window.__mock.calls().filter((c) => !name || c.command === name), command);
  }

  resolve(command, value) {
    return this.page.evaluate(([name, v]) => window.__mock.resolve(name, v), [command, value]);
  }

  reject(command, value) {
    return this.page.evaluate(([name, v]) => window.__mock.reject(name, v), [command, value]);
  }

  emit(payload) {
    return this.page.evaluate((p) => window.__mock.emit(p), payload);
  }

  windowOps() {
    return this.page.evaluate(() => window.__mock.windowOps());
  }

  starSets() {
    return this.page.evaluate(() => window.__mock.starSets());
  }

  starStarts() {
    return this.page.evaluate(() => window.__mock.starStarts());
  }

  violations() {
    return this.page.evaluate(() => window.__mock.violations());
  }

  // Lets promise reactions in the page run before the next look.
  settle() {
    return this.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  }

  click(label) {
    return this.page.locator('#keys .key, #extra .switch', { hasText: label }).first().click();
  }

  // What the user sees: the texts, keys, meter and switches of the current screen.
  screen() {
    return this.page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      return {
        title: $('title').textContent,
        line: $('sub').textContent,
        keys: [...$('keys').children].map((k) => (k.classList.contains('main') ? `${k.textContent}*` : k.textContent)),
        meter: $('meter').hidden ? 'hidden' : $('track').classList.contains('busy') ? 'busy' : 'shown',
        pct: $('pct').textContent,
        fill: parseFloat($('fill').style.width),
        switches: $('extra').hidden ? [] : [...$('extra').children].map((s) => `${s.textContent}:${s.getAttribute('aria-checked')}`),
      };
    });
  }
}

// Runs in the page before its scripts: the star is drawn once and then left as it is. Under
// software GL each of its frames keeps a core busy for tens of milliseconds, whether it comes
// from the animation (about 60 a second) or from a still star redrawn on each change (hundreds in
// a test that runs the install estimate on a fake clock), and a test that does not look at the
// star's motion needs only its first picture. The page's calls to the star are not touched.
function holdStar() {
  const request = window.requestAnimationFrame.bind(window);
  const cancel = window.cancelAnimationFrame.bind(window);
  let firstFrame = true;
  let nextHeld = -1;
  window.requestAnimationFrame = (callback) => {
    if (!firstFrame) return nextHeld--;
    firstFrame = false;
    return request(callback);
  };
  window.cancelAnimationFrame = (id) => {
    if (id > 0) cancel(id);
  };

  // A canvas keeps showing its last picture while nothing is drawn into it; a new size clears
  // it, so a canvas is drawn again once its size has changed.
  const drawnAt = new WeakMap();
  const size = (gl) => `${gl.drawingBufferWidth}x${gl.drawingBufferHeight}`;
  const proto = WebGLRenderingContext.prototype;
  const clear = proto.clear;
  const drawArrays = proto.drawArrays;
  proto.clear = function (...args) {
    if (drawnAt.get(this) !== size(this)) clear.apply(this, args);
  };
  proto.drawArrays = function (...args) {
    if (drawnAt.get(this) === size(this)) return;
    drawArrays.apply(this, args);
    drawnAt.set(this, size(this));
  };
}

// Opens the page in a fresh context, closed when the test `t` ends. Options: platform
// (navigator.platform), reducedMotion, deviceScaleFactor, noWebGL, clock (Playwright's fake clock,
// installed before load), blockStar (the star script fails to load), initScripts, liveStar (the
// star draws every frame and every change, as in the program; otherwise it is drawn once).
async function openPage(t, env, options = {}) {
  const context = await env.browser.newContext({
    viewport: { width: 640, height: 400 },
    deviceScaleFactor: options.deviceScaleFactor || 1,
    reducedMotion: options.reducedMotion ? 'reduce' : 'no-preference',
  });
  t.after(() => context.close());
  const page = await context.newPage();
  const errors = [];
  const warnings = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (message) => {
    if (message.type() === 'warning') warnings.push(message.text());
    if (message.type() === 'error') errors.push(message.text());
  });
  await page.addInitScript(installMockShell, { platform: options.platform, noWebGL: Boolean(options.noWebGL) });
  if (!options.liveStar) await page.addInitScript(holdStar);
  for (const script of options.initScripts || []) await page.addInitScript(script.fn, script.arg);
  if (options.blockStar) await page.route('**/star.js', (route) => route.abort());
  if (options.clock) await page.clock.install({ time: 0 });
  await page.goto(`${env.server.url}/index.html`);
  // From here on the page's time moves only when the test moves it.
  if (options.clock) await page.clock.pauseAt(60 * 60 * 1000);
  return new Page(page, errors, warnings);
}

async function saveScreenshot(page, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

// Sets the browser and the page server up once for a file's tests and tears them down after;
// `use` receives the environment before the first test runs.
function useEnvironment(use) {
  const test = require('node:test');
  let env;
  test.before(async () => {
    env = await setUp();
    use(env);
  });
  test.after(async () => {
    await env.tearDown();
  });
}

// Compares only the fields of a screen that `expected` names.
function expectScreen(actual, expected, what) {
  const assert = require('node:assert/strict');
  const shown = Object.fromEntries(Object.keys(expected).map((k) => [k, actual[k]]));
  assert.deepEqual(shown, expected, what);
}

module.exports = { ARTIFACTS, launchBrowser, setUp, openPage, saveScreenshot, useEnvironment, expectScreen };
