'use strict';

// Edge cases of the page: sizes in megabytes, the seconds-left estimate, the install estimate,
// replies and rejections that come late or not at all, the window buttons and the star's
// fallbacks.

const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, useEnvironment, expectScreen } = require('./lib/harness');

let env;
useEnvironment((made) => {
  env = made;
});

const RELEASE = { version: '1.4.2', bytes: 123456789, starts_with_computer: false };

test('the welcome line shows the size only when the reply gives one', async (t) => {
  const cases = [
    [123456789, 'Version 3.1.0 for Windows, 123.5 MB'],
    [999999, 'Version 3.1.0 for Windows, 1.0 MB'],
    [null, 'Version 3.1.0 for Windows'],
    [0, 'Version 3.1.0 for Windows'],
  ];
  for (const [bytes, line] of cases) {
    const p = await openPage(t, env);
    await p.resolve('release_info', { version: '3.1.0', bytes, starts_with_computer: true });
    await p.settle();
    expectScreen(await p.screen(), { line }, `bytes ${bytes}`);
  }
});

test('download steps without a size show the megabytes so far and leave bar and star alone', async (t) => {
  const p = await openPage(t, env);
  await p.click('Install');
  const starCount = (await p.starSets()).length;
  const cases = [
    [{ received: 0, total: null }, '0.0 MB so far'],
    [{ received: 999999, total: null }, '1.0 MB so far'],
    [{ received: 123456789, total: null }, '123.5 MB so far'],
    [{ received: 50000, total: 0 }, '0.1 MB so far'],
    [{ received: 1500000000, total: null }, '1500.0 MB so far'],
  ];
  for (const [payload, line] of cases) {
    await p.emit({ step: 'download', ...payload });
    expectScreen(await p.screen(), { title: 'Downloading', line, pct: '0%', fill: 0, meter: 'shown' }, JSON.stringify(payload));
  }
  assert.equal((await p.starSets()).length, starCount, 'the star is not touched');

  await p.emit({ step: 'download', received: 300, total: 1000 });
  await p.emit({ step: 'download', received: 400, total: null });
  expectScreen(await p.screen(), { line: '0.0 MB so far', pct: '30%', fill: 30 }, 'the bar keeps its last share');
  assert.deepEqual(p.errors, []);
});

test('the share is drawn with one decimal, the percentage rounded and clamped', async (t) => {
  const p = await openPage(t, env);
  await p.click('Install');
  const cases = [
    [996, 1000, '100%', 99.6],
    [994, 1000, '99%', 99.4],
    [1, 3, '33%', 33.3],
    [2, 3, '67%', 66.7],
    [1000, 1000, '100%', 100],
    [1200, 1000, '100%', 100],
  ];
  for (const [received, total, pct, fill] of cases) {
    await p.emit({ step: 'download', received, total });
    expectScreen(await p.screen(), { pct, fill }, `${received} of ${total}`);
  }
  const sets = await p.starSets();
  assert.deepEqual(sets[sets.length - 2], { hue: 0.6, energy: 1.9 });
  assert.deepEqual(p.errors, []);
});

test('a download step sets the star to 0.6 x the share, kept between 0 and 1', async (t) => {
  const p = await openPage(t, env);
  await p.click('Install');
  // A server may send more than it announced; the hue must still stay within the star's range.
  const cases = [
    [0, 10, 0],
    [5, 10, 0.3],
    [10, 10, 0.6],
    [12, 10, 0.72],
    [20, 10, 1],
    [30, 10, 1],
  ];
  for (const [received, total, hue] of cases) {
    await p.emit({ step: 'download', received, total });
    const star = (await p.starSets()).at(-1);
    assert.ok(Math.abs(star.hue - hue) < 1e-9 && star.energy === 1.9, `${received} of ${total}: ${JSON.stringify(star)}`);
  }
  assert.deepEqual(p.errors, []);
});

test('seconds left: none in the first second or before any byte, then rounded up and at least 1', async (t) => {
  const p = await openPage(t, env, { clock: true });
  await p.click('Install');
  const MB = 1000000;
  // `at` is the time since Install was pressed, in milliseconds.
  const cases = [
    [0, 0, 150 * MB, '0.0 of 150.0 MB'],
    [500, 10 * MB, 150 * MB, '10.0 of 150.0 MB'],
    [999, 10 * MB, 150 * MB, '10.0 of 150.0 MB'],
    [1000, 10 * MB, 150 * MB, '10.0 of 150.0 MB, about 14 seconds left'],
    [2000, 0, 150 * MB, '0.0 of 150.0 MB'],
    [2000, 50 * MB, 150 * MB, '50.0 of 150.0 MB, about 4 seconds left'],
    [2000, 100 * MB, 150 * MB, '100.0 of 150.0 MB, about 1 second left'],
    [2500, 75 * MB, 150 * MB, '75.0 of 150.0 MB, about 3 seconds left'],
    [3000, 149 * MB, 150 * MB, '149.0 of 150.0 MB, about 1 second left'],
    [3000, 150 * MB, 150 * MB, '150.0 of 150.0 MB, about 1 second left'],
  ];
  let now = 0;
  for (const [at, received, total, line] of cases) {
    if (at > now) await p.page.clock.fastForward(at - now);
    now = at;
    await p.emit({ step: 'download', received, total });
    expectScreen(await p.screen(), { title: 'Downloading', line }, `${received} at ${at} ms`);
  }
  assert.deepEqual(p.errors, []);
});

test('Try again restarts the seconds-left clock from its own press', async (t) => {
  const p = await openPage(t, env, { clock: true });
  await p.click('Install');
  await p.page.clock.fastForward(5000);
  await p.emit({ step: 'failed', message: 'Check your internet connection and try again.' });
  await p.click('Try again');
  await p.page.clock.fastForward(500);
  await p.emit({ step: 'download', received: 10, total: 100000 });
  expectScreen(await p.screen(), { title: 'Downloading', line: '0.0 of 0.1 MB', pct: '0%' });
  await p.page.clock.fastForward(1500);
  await p.emit({ step: 'download', received: 50000, total: 100000 });
  expectScreen(await p.screen(), { line: '0.1 of 0.1 MB, about 2 seconds left', pct: '50%' });
  assert.equal((await p.calls('start_install')).length, 2);
});

for (const form of [
  { name: 'other platforms', platform: undefined, steps: ['Putting Vorly in place', 'Adding the Start menu shortcut', 'Setting up updates'], second: 1556, third: 4355 },
  { name: 'Mac', platform: 'MacIntel', steps: ['Unpacking Vorly', 'Adding Vorly to Applications', 'Setting up updates'], second: 691, third: 1936 },
]) {
  test(`the install estimate (${form.name}) moves through its steps and stops below 95 %`, async (t) => {
    const p = await openPage(t, env, { clock: true, platform: form.platform, reducedMotion: true });
    await p.click('Install');
    await p.emit({ step: 'install' });
    expectScreen(await p.screen(), { title: 'Installing', line: form.steps[0], pct: '0%', fill: 0, keys: [], meter: 'shown' });

    // The step texts change at fixed shares of the curve; look one timer tick either side.
    await p.page.clock.runFor(form.second - 130);
    expectScreen(await p.screen(), { line: form.steps[0] }, 'before the second step');
    await p.page.clock.runFor(250);
    expectScreen(await p.screen(), { line: form.steps[1] }, 'after the second step');
    await p.page.clock.runFor(form.third - form.second - 250);
    expectScreen(await p.screen(), { line: form.steps[1] }, 'before the third step');
    await p.page.clock.runFor(250);
    expectScreen(await p.screen(), { line: form.steps[2] }, 'after the third step');

    const guess = form.platform ? 4000 : 9000;
    const ticks = await p.page.evaluate(() => window.__mock.starSets().filter((s) => !('energy' in s)).map((s) => s.hue));
    assert.ok(ticks.length > 5, 'each tick sets the star hue');
    assert.ok(ticks.every((h, i) => h > 0.65 && (i === 0 || h >= ticks[i - 1])), 'the hue rises from 0.65');

    await p.page.clock.runFor(60000);
    const late = await p.screen();
    assert.equal(late.pct, '95%');
    assert.ok(late.fill <= 95, `the bar stays at or below 95 % (${late.fill})`);
    const hue = (await p.starSets()).at(-1).hue;
    assert.ok(Math.abs(hue - (0.65 + 0.35 * 0.95 * (1 - Math.exp(-(60000 + form.third) / (guess / 2.5))))) < 0.01);

    await p.emit({ step: 'done' });
    expectScreen(await p.screen(), { title: 'Vorly is ready', meter: 'hidden' });
    const setsAtDone = (await p.starSets()).length;
    await p.page.clock.runFor(1000);
    assert.equal((await p.starSets()).length, setsAtDone, 'the estimate stopped');
    expectScreen(await p.screen(), { title: 'Vorly is ready', line: form.platform ? 'You will find it in Applications too.' : 'You will find it in the Start menu too.' });
    assert.deepEqual(p.errors, []);
  });
}

test('a second install step restarts the estimate with a single timer', async (t) => {
  const p = await openPage(t, env, { clock: true, reducedMotion: true });
  await p.click('Install');
  await p.emit({ step: 'install' });
  await p.page.clock.runFor(3000);
  await p.emit({ step: 'install' });
  expectScreen(await p.screen(), { pct: '0%', line: 'Putting Vorly in place' });
  await p.page.clock.runFor(250);
  // Two ticks of the new timer: 0.95 × (1 − e^(−240/3600)) ≈ 6.1 %; a leftover timer would
  // draw about 53 %.
  expectScreen(await p.screen(), { pct: '6%' });
  for (const [final, next] of [[{ step: 'failed', message: 'x' }, 'Try again'], [{ step: 'cancelled' }, null]]) {
    await p.emit(final);
    const shown = await p.screen();
    await p.page.clock.runFor(1000);
    assert.deepEqual(await p.screen(), shown, `${final.step} stops the estimate`);
    if (next) {
      await p.click(next);
      await p.emit({ step: 'install' });
    }
  }
  assert.deepEqual(p.errors, []);
});

test('a release reply after the welcome screen changes no text but is used later', async (t) => {
  const p = await openPage(t, env);
  await p.click('Options');
  await p.resolve('release_info', RELEASE);
  await p.settle();
  expectScreen(await p.screen(), { title: 'Options', line: 'Vorly installs for you only, so it never asks for an administrator.' });
  await p.click('Back');
  expectScreen(await p.screen(), { title: 'Install Vorly', line: 'Version 1.4.2 for Windows, 123.5 MB' });
  await p.click('Install');
  await p.emit({ step: 'done' });
  expectScreen(await p.screen(), { switches: ['Start Vorly when I sign in:false'] });
  await p.click('Open Vorly');
  assert.deepEqual((await p.calls('open_vorly'))[0].args, { startWithComputer: false });
  assert.deepEqual(p.errors, []);
});

test('Install before the release reply starts at once; the late reply leaves the texts', async (t) => {
  const p = await openPage(t, env);
  await p.click('Install');
  assert.deepEqual((await p.calls('start_install')).map((c) => c.args), [{ desktopShortcut: true }]);
  await p.emit({ step: 'download', received: 10, total: 100 });
  const downloading = await p.screen();
  await p.resolve('release_info', RELEASE);
  await p.settle();
  assert.deepEqual(await p.screen(), downloading);
  await p.emit({ step: 'cancelled' });
  expectScreen(await p.screen(), { title: 'Install Vorly', line: 'Version 1.4.2 for Windows, 123.5 MB' });
});

test('a release reply that comes while the ready screen shows also moves its switch', async (t) => {
  const p = await openPage(t, env);
  await p.click('Install');
  await p.emit({ step: 'done' });
  expectScreen(await p.screen(), { switches: ['Start Vorly when I sign in:true'] });
  await p.resolve('release_info', RELEASE);
  await p.settle();
  expectScreen(await p.screen(), { title: 'Vorly is ready', line: 'You will find it in the Start menu too.', switches: ['Start Vorly when I sign in:false'] });
  await p.click('Open Vorly');
  assert.deepEqual((await p.calls('open_vorly'))[0].args, { startWithComputer: false });
});

test('a rejected release lookup shows its text on the welcome screen only, and is not repeated', async (t) => {
  const p = await openPage(t, env);
  const text = 'There is no Mac download right now. Try again in a little while.';
  await p.reject('release_info', text);
  await p.settle();
  expectScreen(await p.screen(), { title: 'Install Vorly', line: text, keys: ['Options', 'Install*'] });
  await p.click('Options');
  await p.click('Back');
  expectScreen(await p.screen(), { line: 'Finding the newest version' });
  await p.click('Install');
  await p.emit({ step: 'done' });
  expectScreen(await p.screen(), { switches: ['Start Vorly when I sign in:true'] });
  assert.equal((await p.calls('release_info')).length, 1);

  const q = await openPage(t, env);
  await q.click('Install');
  await q.reject('release_info', 'Check your internet connection and try again.');
  await q.settle();
  expectScreen(await q.screen(), { title: 'Downloading', line: 'Starting the download' });
  assert.deepEqual(p.errors, []);
  assert.deepEqual(q.errors, []);
});

test('rejections of start_install and of the Cancel key change nothing', async (t) => {
  const p = await openPage(t, env);
  await p.click('Install');
  const before = await p.screen();
  await p.reject('start_install', 'Command start_install not found');
  await p.click('Cancel');
  await p.reject('cancel_install', 'invalid args');
  await p.settle();
  assert.deepEqual(await p.screen(), before);
  assert.deepEqual(await p.windowOps(), []);
  assert.deepEqual(p.errors, []);
});

test('the close button cancels first and closes the window only after the reply', async (t) => {
  const p = await openPage(t, env);
  await p.click('Install');
  await p.page.click('#close');
  assert.deepEqual((await p.calls('cancel_install')).map((c) => c.args), [{}]);
  await p.settle();
  assert.deepEqual(await p.windowOps(), [], 'nothing is closed before the reply');
  await p.resolve('cancel_install', null);
  await p.settle();
  assert.deepEqual(await p.windowOps(), ['close']);

  const q = await openPage(t, env);
  await q.page.click('#close');
  await q.reject('cancel_install', 'no state');
  await q.settle();
  assert.deepEqual(await q.windowOps(), [], 'a rejected cancel leaves the window open');
  await q.page.click('#minimise');
  await q.settle();
  assert.deepEqual(await q.windowOps(), ['minimize']);
  assert.deepEqual(p.errors, []);
  assert.deepEqual(q.errors, []);
});

test('steps the page does not know are ignored', async (t) => {
  const p = await openPage(t, env);
  await p.click('Install');
  await p.emit({ step: 'download', received: 5, total: 10 });
  const before = await p.screen();
  for (const payload of [{ step: 'unpack' }, { step: 'toString' }, { step: '__proto__' }, { step: 'constructor' }, { step: 'DONE' }, {}, { step: 3 }, null]) {
    await p.emit(payload);
    assert.deepEqual(await p.screen(), before, JSON.stringify(payload));
  }
  assert.deepEqual(p.errors, []);
});

test('the star gets the reduced-motion preference as its still option', async (t) => {
  const moving = await openPage(t, env);
  assert.deepEqual(await moving.starStarts(), [{ still: false }]);
  const still = await openPage(t, env, { reducedMotion: true });
  assert.deepEqual(await still.starStarts(), [{ still: true }]);
  assert.equal(await still.page.locator('#sky').isVisible(), true);
  assert.equal(await still.page.locator('#still').isVisible(), false);
});

test('when the animation cannot run, the still star takes its place and the page still works', async (t) => {
  const breakShaders = {
    fn: () => {
      WebGLRenderingContext.prototype.getShaderParameter = () => false;
      WebGLRenderingContext.prototype.getShaderInfoLog = () => 'ERROR: 0:1: broken';
    },
  };
  const cases = [
    { name: 'no WebGL', options: { noWebGL: true }, warning: null },
    { name: 'a shader that does not compile', options: { initScripts: [breakShaders] }, warning: 'the star could not be drawn' },
    { name: 'no star script', options: { blockStar: true }, warning: null },
  ];
  for (const c of cases) {
    const p = await openPage(t, env, c.options);
    assert.equal(await p.page.locator('#sky').isVisible(), false, `${c.name}: canvas hidden`);
    assert.equal(await p.page.locator('#still').isVisible(), true, `${c.name}: still star shown`);
    const warnings = p.warnings.filter((w) => !w.startsWith('[.WebGL'));
    if (c.warning) {
      assert.equal(warnings.length, 1, c.name);
      assert.match(warnings[0], /^the star could not be drawn .*broken/);
    } else {
      assert.deepEqual(warnings, [], c.name);
    }
    await p.click('Install');
    await p.emit({ step: 'download', received: 1, total: 4 });
    expectScreen(await p.screen(), { title: 'Downloading', pct: '25%' }, c.name);
    const errors = p.errors.filter((e) => !(c.options.blockStar && e.startsWith('Failed to load resource')));
    assert.deepEqual(errors, [], c.name);
  }
});
