'use strict';

// The page under the program's content security policy: its own files load and run, and
// nothing else does.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { setUp, openPage } = require('./lib/harness');
const { PAGE_FILES, POLICY_FILE, SCRIPT_FILES, UI_DIR, scriptHash, startForeignServer } = require('./lib/server');

let env;
let foreign;
test.before(async () => {
  env = await setUp();
  foreign = await startForeignServer();
});
test.after(async () => {
  await env.tearDown();
  await foreign.close();
});

test('the page files name every script the document loads, and no other', () => {
  const html = fs.readFileSync(path.join(UI_DIR, 'index.html'), 'utf8');
  const loaded = [...html.matchAll(/<script src="([^"]+)">/g)].map((match) => `/${match[1]}`);
  assert.deepEqual([...SCRIPT_FILES].sort(), loaded.sort());
});

test('the document carries the policy with the script hashes added to script-src, in the order of the page files', async () => {
  const response = await fetch(`${env.server.url}/index.html`);
  const header = response.headers.get('content-security-policy');
  const policy = fs.readFileSync(POLICY_FILE, 'utf8').trim();
  const hashes = SCRIPT_FILES.map(scriptHash);
  for (const hash of hashes) assert.match(hash, /^'sha256-[A-Za-z0-9+/]{43}='$/);
  assert.equal(header, policy.replace("script-src 'self'", `script-src 'self' ${hashes.join(' ')}`));
  for (const asset of PAGE_FILES.filter((file) => !file.endsWith('.html'))) {
    const other = await fetch(`${env.server.url}${asset}`);
    assert.equal(other.headers.get('content-security-policy'), null, asset);
    await other.arrayBuffer();
  }
});

test('the document has no inline script, inline style or style attribute', () => {
  const html = fs.readFileSync(path.join(UI_DIR, 'index.html'), 'utf8');
  assert.deepEqual(html.match(/<script(?![^>]*\ssrc=)[^>]*>/g), null);
  assert.deepEqual(html.match(/<style|\sstyle=|\son[a-z]+=|javascript:/gi), null);
  assert.deepEqual(html.match(/<script[^>]*>/g), ['<script src="star.js">', '<script src="installer.js">']);
});

test('a whole install runs with no policy violation and no script error', async (t) => {
  const p = await openPage(t, env);
  await p.resolve('release_info', { version: '1.4.2', bytes: 123456789, starts_with_computer: true });
  await p.settle();
  await p.click('Options');
  await p.click('Add a desktop shortcut');
  await p.click('Install');
  for (const payload of [
    { step: 'download', received: 0, total: 2000000 },
    { step: 'download', received: 1000000, total: 2000000 },
    { step: 'check' },
    { step: 'closing' },
    { step: 'install' },
    { step: 'done' },
  ]) {
    await p.emit(payload);
  }
  await p.click('Start Vorly when I sign in');
  await p.click('Open Vorly');
  await p.reject('open_vorly', 'Setup stopped before it finished: x');
  await p.settle();
  assert.equal((await p.screen()).title, 'Vorly did not install');
  assert.deepEqual(await p.violations(), []);
  assert.deepEqual(p.errors, []);
  assert.equal(await p.page.evaluate(() => document.fonts.check('600 21px Geist')), true);
});

test('an inline script, a foreign script, a foreign fetch, eval and inline styles are refused', async (t) => {
  const p = await openPage(t, env);
  const result = await p.page.evaluate(async (other) => {
    const out = {};
    const inline = document.createElement('script');
    inline.textContent = 'window.inlineScriptRan = true;';
    document.head.append(inline);
    out.inlineScript = window.inlineScriptRan === true ? 'ran' : 'refused';

    out.foreignScript = await new Promise((resolve) => {
      const script = document.createElement('script');
      script.src = `${other}/foreign.js`;
      script.onload = () => resolve(window.foreignScriptRan === true ? 'ran' : 'loaded');
      script.onerror = () => resolve('refused');
      document.head.append(script);
    });

    try {
      out.fetch = await (await fetch(`${other}/data`)).text();
    } catch {
      out.fetch = 'refused';
    }

    try {
      out.eval = eval('"ran"');
    } catch (error) {
      out.eval = error.name;
    }

    const box = document.createElement('div');
    box.setAttribute('style', 'width: 123px');
    document.body.append(box);
    out.styleAttribute = box.style.width === '123px' ? 'applied' : 'refused';

    const sheet = document.createElement('style');
    sheet.textContent = '#title { color: rgb(1, 2, 3); }';
    document.head.append(sheet);
    out.styleElement = getComputedStyle(document.getElementById('title')).color === 'rgb(1, 2, 3)' ? 'applied' : 'refused';

    // What the page itself does: a property write through the CSS object model.
    const fill = document.getElementById('fill');
    fill.style.width = '12.5%';
    out.cssom = fill.style.width;
    await new Promise((resolve) => setTimeout(resolve, 50));
    return out;
  }, foreign.url);
  assert.deepEqual(result, {
    inlineScript: 'refused',
    foreignScript: 'refused',
    fetch: 'refused',
    eval: 'EvalError',
    styleAttribute: 'refused',
    styleElement: 'refused',
    cssom: '12.5%',
  });
  assert.deepEqual(foreign.requests, [], 'the foreign server was never reached');
  const directives = (await p.violations()).map((v) => v.directive).sort();
  assert.deepEqual(directives, ['connect-src', 'script-src', 'script-src-elem', 'script-src-elem', 'style-src-attr', 'style-src-elem']);
});
