'use strict';

// The page's screens and the transitions between them, driven through the mock shell.

const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, useEnvironment, expectScreen } = require('./lib/harness');

let env;
useEnvironment((made) => {
  env = made;
});

const RELEASE = { version: '1.4.2', bytes: 123456789, starts_with_computer: true };

async function lastStar(p) {
  const sets = await p.starSets();
  return sets[sets.length - 1];
}

async function openWithRelease(t, options) {
  const p = await openPage(t, env, options);
  await p.resolve('release_info', RELEASE);
  await p.settle();
  return p;
}

test('at load the welcome screen shows, the listener is on and the release is asked for once', async (t) => {
  const p = await openPage(t, env);
  expectScreen(await p.screen(), {
    title: 'Install Vorly',
    line: 'Finding the newest version',
    keys: ['Options', 'Install*'],
    meter: 'hidden',
    switches: [],
  });
  assert.deepEqual(await p.calls(), [{ command: 'release_info', args: {}, settled: false }]);
  assert.equal(await p.page.evaluate(() => window.__mock.listenerCount('install-progress')), 1);
  assert.deepEqual(await p.starStarts(), [{ still: false }]);
  assert.deepEqual(await lastStar(p), { hue: 0, energy: 0.9 });
  assert.equal(await p.page.evaluate(() => document.documentElement.classList.contains('mac')), false);
  assert.deepEqual(p.errors, []);
});

test('the release reply fills in the welcome line with version, platform and size', async (t) => {
  const p = await openWithRelease(t);
  expectScreen(await p.screen(), {
    title: 'Install Vorly',
    line: 'Version 1.4.2 for Windows, 123.5 MB',
    keys: ['Options', 'Install*'],
  });
  assert.deepEqual(p.errors, []);
});

test('options: the shortcut switch flips the choice that Install sends, Back returns', async (t) => {
  const p = await openWithRelease(t);
  await p.click('Options');
  expectScreen(await p.screen(), {
    title: 'Options',
    line: 'Vorly installs for you only, so it never asks for an administrator.',
    keys: ['Back', 'Install*'],
    meter: 'hidden',
    switches: ['Add a desktop shortcut:true'],
  });
  const starBefore = (await p.starSets()).length;
  await p.click('Add a desktop shortcut');
  expectScreen(await p.screen(), { switches: ['Add a desktop shortcut:false'] });
  assert.equal((await p.starSets()).length, starBefore, 'the options screen leaves the star as it is');

  await p.click('Back');
  expectScreen(await p.screen(), { title: 'Install Vorly', line: 'Version 1.4.2 for Windows, 123.5 MB', switches: [] });
  await p.click('Options');
  expectScreen(await p.screen(), { switches: ['Add a desktop shortcut:false'] });

  await p.click('Install');
  expectScreen(await p.screen(), { title: 'Downloading', keys: ['Cancel'], meter: 'shown', pct: '0%', fill: 0 });
  assert.deepEqual(await p.calls('start_install'), [
    { command: 'start_install', args: { desktopShortcut: false }, settled: false },
  ]);
  assert.deepEqual(p.errors, []);
});

test('an install walks through every screen with its texts, keys, meter and star', async (t) => {
  const p = await openWithRelease(t);
  await p.click('Install');
  assert.deepEqual((await p.calls('start_install'))[0].args, { desktopShortcut: true });

  const steps = [
    {
      name: 'downloading',
      screen: { title: 'Downloading', line: 'Starting the download', keys: ['Cancel'], meter: 'shown', pct: '0%', fill: 0, switches: [] },
      star: { hue: 0, energy: 1.9 },
    },
    {
      emit: { step: 'download', received: 0, total: 1500000 },
      screen: { title: 'Downloading', line: '0.0 of 1.5 MB', keys: ['Cancel'], meter: 'shown', pct: '0%', fill: 0 },
      star: { hue: 0, energy: 1.9 },
      cancels: true,
    },
    {
      emit: { step: 'download', received: 750000, total: 1500000 },
      screen: { title: 'Downloading', keys: ['Cancel'], meter: 'shown', pct: '50%', fill: 50 },
      star: { hue: 0.3, energy: 1.9 },
    },
    {
      emit: { step: 'check' },
      screen: {
        title: 'Checking the download',
        line: 'Making sure it is signed by Vorly and nothing changed on the way',
        keys: ['Cancel'],
        meter: 'busy',
        pct: '',
        switches: [],
      },
      star: { hue: 0.65, energy: 1.3 },
      cancels: true,
    },
    {
      emit: { step: 'closing' },
      screen: {
        title: 'Closing Vorly',
        line: 'Vorly is open, so Setup closes it before putting the new version in place',
        keys: [],
        meter: 'busy',
        pct: '',
        switches: [],
      },
      star: { hue: 0.65, energy: 1.2 },
    },
    {
      emit: { step: 'install' },
      screen: { title: 'Installing', line: 'Putting Vorly in place', keys: [], meter: 'shown', pct: '0%', fill: 0, switches: [] },
      star: { hue: 0.65, energy: 1.4 },
    },
    {
      emit: { step: 'done' },
      screen: {
        title: 'Vorly is ready',
        line: 'You will find it in the Start menu too.',
        keys: ['Open Vorly*'],
        meter: 'hidden',
        switches: ['Start Vorly when I sign in:true'],
      },
      star: { hue: 1, energy: 0.7 },
    },
  ];
  for (const step of steps) {
    if (step.emit) await p.emit(step.emit);
    const name = step.name || step.emit.step;
    expectScreen(await p.screen(), step.screen, name);
    const star = await lastStar(p);
    assert.ok(Math.abs(star.hue - step.star.hue) < 1e-9 && star.energy === step.star.energy, `${name}: star ${JSON.stringify(star)}`);
    if (step.cancels) {
      const before = await p.screen();
      const count = (await p.calls('cancel_install')).length;
      await p.click('Cancel');
      const cancels = await p.calls('cancel_install');
      assert.equal(cancels.length, count + 1, `${name}: Cancel calls cancel_install`);
      assert.deepEqual(cancels[cancels.length - 1].args, {});
      await p.resolve('cancel_install', null);
      await p.settle();
      assert.deepEqual(await p.screen(), before, `${name}: the screen waits for the program's next step`);
    }
  }
  assert.deepEqual(p.errors, []);
});

test('ready: Open Vorly sends the sign-in choice and waits; a rejection shows the failed screen', async (t) => {
  const p = await openWithRelease(t);
  await p.click('Install');
  await p.emit({ step: 'done' });
  await p.click('Start Vorly when I sign in');
  expectScreen(await p.screen(), { switches: ['Start Vorly when I sign in:false'] });
  await p.click('Open Vorly');
  assert.deepEqual(await p.calls('open_vorly'), [{ command: 'open_vorly', args: { startWithComputer: false }, settled: false }]);
  await p.resolve('open_vorly', null);
  await p.settle();
  expectScreen(await p.screen(), { title: 'Vorly is ready', keys: ['Open Vorly*'] });

  await p.click('Open Vorly');
  await p.reject('open_vorly', 'Setup stopped before it finished: Vorly was installed but could not be found');
  await p.settle();
  expectScreen(await p.screen(), {
    title: 'Vorly did not install',
    line: 'Setup stopped before it finished: Vorly was installed but could not be found',
    keys: ['Try again*'],
    meter: 'hidden',
    switches: [],
  });
  assert.deepEqual(await lastStar(p), { hue: 0, energy: 0.6 });
  assert.deepEqual(p.errors, []);
});

test('failed shows the message as plain text and Try again starts a new install from 0 %', async (t) => {
  const p = await openWithRelease(t);
  await p.click('Install');
  await p.emit({ step: 'download', received: 900000, total: 1000000 });
  const message = 'Vorly could not be saved to this computer: <b>"a\\b"</b>\nnext line \u0001';
  await p.emit({ step: 'failed', message });
  expectScreen(await p.screen(), { title: 'Vorly did not install', line: message, keys: ['Try again*'], meter: 'hidden' });
  assert.equal(await p.page.locator('#sub *').count(), 0, 'no markup is made from the text');

  await p.click('Try again');
  expectScreen(await p.screen(), { title: 'Downloading', line: 'Starting the download', keys: ['Cancel'], meter: 'shown', pct: '0%', fill: 0 });
  assert.deepEqual((await p.calls('start_install')).map((c) => c.args), [{ desktopShortcut: true }, { desktopShortcut: true }]);
  assert.deepEqual(p.errors, []);
});

test('cancelled returns to the welcome screen with the version line', async (t) => {
  const p = await openWithRelease(t);
  await p.click('Install');
  await p.emit({ step: 'download', received: 10, total: 100 });
  await p.click('Cancel');
  await p.emit({ step: 'cancelled' });
  expectScreen(await p.screen(), {
    title: 'Install Vorly',
    line: 'Version 1.4.2 for Windows, 123.5 MB',
    keys: ['Options', 'Install*'],
    meter: 'hidden',
    switches: [],
  });
  assert.deepEqual(await lastStar(p), { hue: 0, energy: 0.9 });
  assert.deepEqual(p.errors, []);
});

test('the final step may follow any screen', async (t) => {
  const before = [[], [{ step: 'download', received: 1, total: 2 }], [{ step: 'check' }], [{ step: 'closing' }], [{ step: 'install' }]];
  const finals = [
    [{ step: 'done' }, 'Vorly is ready'],
    [{ step: 'cancelled' }, 'Install Vorly'],
    [{ step: 'failed', message: 'Check your internet connection and try again.' }, 'Vorly did not install'],
  ];
  const p = await openWithRelease(t);
  for (const steps of before) {
    for (const [final, title] of finals) {
      await p.click((await p.screen()).keys.includes('Try again*') ? 'Try again' : 'Install');
      for (const step of steps) await p.emit(step);
      await p.emit(final);
      expectScreen(await p.screen(), { title }, `${JSON.stringify(steps)} then ${final.step}`);
      if (title === 'Vorly is ready') {
        await p.emit({ step: 'cancelled' });
      }
    }
  }
  assert.deepEqual(p.errors, []);
});

test('on Mac: class "mac", one Install key, Mac texts and the shortcut always sent as true', async (t) => {
  const p = await openPage(t, env, { platform: 'MacIntel' });
  assert.equal(await p.page.evaluate(() => document.documentElement.classList.contains('mac')), true);
  expectScreen(await p.screen(), { title: 'Install Vorly', line: 'Finding the newest version', keys: ['Install*'] });
  await p.resolve('release_info', { version: '2.0.0', bytes: null, starts_with_computer: false });
  await p.settle();
  expectScreen(await p.screen(), { line: 'Version 2.0.0 for Mac', keys: ['Install*'] });

  await p.click('Install');
  assert.deepEqual((await p.calls('start_install'))[0].args, { desktopShortcut: true });
  await p.emit({ step: 'install' });
  expectScreen(await p.screen(), { title: 'Installing', line: 'Unpacking Vorly' });
  await p.emit({ step: 'done' });
  expectScreen(await p.screen(), {
    line: 'You will find it in Applications too.',
    switches: ['Start Vorly when I sign in:false'],
  });
  await p.click('Open Vorly');
  assert.deepEqual((await p.calls('open_vorly'))[0].args, { startWithComputer: false });
  assert.deepEqual(p.errors, []);
});
