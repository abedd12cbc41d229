'use strict';

// The page's keys as an impatient clicker meets them: one call per press.

const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, useEnvironment, expectScreen } = require('./lib/harness');

let env;
useEnvironment((made) => {
  env = made;
});

const RELEASE = { version: '1.4.2', bytes: 123456789, starts_with_computer: true };

// A still star keeps the many pages of these tests from competing for the processor.
function open(t) {
  return openPage(t, env, { reducedMotion: true });
}

function keyOf(p, label) {
  return p.page.locator('#keys .key', { hasText: label }).first();
}

async function count(p, command) {
  return (await p.calls(command)).length;
}

const reachReady = async (p) => {
  await p.click('Install');
  await p.emit({ step: 'done' });
};
const reachDownloading = async (p) => {
  await p.click('Install');
};
const reachOptions = async (p) => {
  await p.click('Options');
};
const reachFailed = async (p) => {
  await p.click('Install');
  await p.emit({ step: 'failed', message: 'Check your internet connection and try again.' });
};

const PRESSES = {
  'a double click': (p, target) => target.dblclick(),
  'two clicks': async (p, target) => {
    await target.click();
    await target.click();
  },
  'Enter twice': async (p, target) => {
    await target.focus();
    await p.page.keyboard.press('Enter');
    await p.page.keyboard.press('Enter');
  },
  'Space twice': async (p, target) => {
    await target.focus();
    await p.page.keyboard.press(' ');
    await p.page.keyboard.press(' ');
  },
};

test('a key whose call has not been answered sends it once, however often it is pressed', async (t) => {
  const cases = [
    ...Object.keys(PRESSES).map((press) => ({ key: 'Open Vorly', reach: reachReady, press, command: 'open_vorly' })),
    { key: 'Cancel', reach: reachDownloading, press: 'a double click', command: 'cancel_install' },
    { key: 'Cancel', reach: reachDownloading, press: 'Enter twice', command: 'cancel_install' },
  ];
  for (const c of cases) {
    const what = `${c.key}, ${c.press}`;
    const p = await open(t);
    await p.resolve('release_info', RELEASE);
    await c.reach(p);
    await PRESSES[c.press](p, keyOf(p, c.key));
    await p.settle();
    assert.equal(await count(p, c.command), 1, `${what}: one call while it waits`);

    // Once answered, the key works again.
    await p.resolve(c.command, null);
    await p.settle();
    await keyOf(p, c.key).click();
    assert.equal(await count(p, c.command), 2, `${what}: a press after the answer calls again`);
    assert.deepEqual(p.errors, [], what);
  }
});

test('a double click on the close button cancels once and closes once', async (t) => {
  const p = await open(t);
  await p.click('Install');
  await p.page.locator('#close').dblclick();
  await p.settle();
  assert.deepEqual(await p.calls('cancel_install'), [{ command: 'cancel_install', args: {}, settled: false }]);
  await p.resolve('cancel_install', null);
  await p.settle();
  assert.deepEqual(await p.windowOps(), ['close']);
  assert.deepEqual(p.errors, []);
});

// The second click of a double click lands on whatever the first one drew in its place.
test('a double click on Install or Try again starts one install and cancels nothing', async (t) => {
  const cases = [
    { from: 'welcome', reach: async () => {}, key: 'Install', installs: 1 },
    { from: 'options', reach: reachOptions, key: 'Install', installs: 1 },
    { from: 'failed', reach: reachFailed, key: 'Try again', installs: 2 },
  ];
  for (const c of cases) {
    const p = await open(t);
    await p.resolve('release_info', RELEASE);
    await c.reach(p);
    await keyOf(p, c.key).dblclick();
    await p.settle();
    expectScreen(await p.screen(), { title: 'Downloading', keys: ['Cancel'] }, c.from);
    assert.equal(await count(p, 'start_install'), c.installs, `${c.from}: start_install`);
    assert.equal(await count(p, 'cancel_install'), 0, `${c.from}: cancel_install`);
    assert.deepEqual(p.errors, [], c.from);
  }
});
