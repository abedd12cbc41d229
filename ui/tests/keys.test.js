'use strict';

// The page's keys as an impatient clicker and a keyboard user meet them: one call per press, and
// the keyboard focus kept on a key when the keys are drawn anew.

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

// The label of the focused key, or what else holds the focus.
function focused(p) {
  return p.page.evaluate(() => {
    const active = document.activeElement;
    if (!active || active === document.body) return 'body';
    if (document.getElementById('keys').contains(active)) return `key ${active.textContent}`;
    return active.id ? `#${active.id}` : active.tagName;
  });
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

test('a held Enter on Install is one press', async (t) => {
  const p = await open(t);
  await keyOf(p, 'Install').focus();
  // Every further keydown of a held key comes as a repeat.
  await p.page.keyboard.down('Enter');
  await p.page.keyboard.down('Enter');
  await p.page.keyboard.down('Enter');
  await p.page.keyboard.up('Enter');
  await p.settle();
  expectScreen(await p.screen(), { title: 'Downloading' });
  assert.equal(await count(p, 'start_install'), 1);
  assert.equal(await count(p, 'cancel_install'), 0);
});

// Each journey starts with the focus on a key and goes through screens by keyboard and by the
// program's steps; after each step the focus is where a keyboard user needs it, and the key
// pressed next acts.
test('the focus stays on a key when the screen changes, and Enter or Space then acts', async (t) => {
  const press = (key) => async (p) => p.page.keyboard.press(key);
  const emit = (payload) => async (p) => p.emit(payload);
  const releaseReply = async (p) => {
    await p.resolve('release_info', RELEASE);
    await p.settle();
  };
  const journeys = [
    {
      name: 'welcome, Install by Enter, downloading, checking, cancelled',
      start: 'Install',
      steps: [
        [press('Enter'), 'Downloading', 'key Cancel', { start_install: 1 }],
        [emit({ step: 'check' }), 'Checking the download', 'key Cancel'],
        [press(' '), 'Checking the download', 'key Cancel', { cancel_install: 1 }],
        [emit({ step: 'cancelled' }), 'Install Vorly', 'key Install'],
        [press(' '), 'Downloading', 'key Cancel', { start_install: 2 }],
      ],
    },
    {
      name: 'failed, Try again by Enter, downloading',
      start: 'Install',
      steps: [
        [press('Enter'), 'Downloading', 'key Cancel', { start_install: 1 }],
        [emit({ step: 'failed', message: 'Check your internet connection and try again.' }), 'Vorly did not install', 'key Try again'],
        [press('Enter'), 'Downloading', 'key Cancel', { start_install: 2 }],
        [press('Enter'), 'Downloading', 'key Cancel', { cancel_install: 1 }],
      ],
    },
    {
      name: 'the late release reply redraws the welcome keys under the focused Options',
      start: 'Options',
      steps: [
        [releaseReply, 'Install Vorly', 'key Options'],
        [press('Enter'), 'Options', 'key Install'],
        [press(' '), 'Downloading', 'key Cancel', { start_install: 1 }],
      ],
    },
    {
      name: 'the late release reply redraws the welcome keys under the focused Install',
      start: 'Install',
      steps: [
        [releaseReply, 'Install Vorly', 'key Install'],
        [press('Enter'), 'Downloading', 'key Cancel', { start_install: 1 }],
      ],
    },
    {
      name: 'Options and Back by keyboard',
      start: 'Options',
      steps: [
        [press('Enter'), 'Options', 'key Install'],
        [press('Shift+Tab'), 'Options', 'key Back'],
        [press('Enter'), 'Install Vorly', 'key Install'],
      ],
    },
    {
      name: 'screens without keys keep the focus for the next screen with keys',
      start: 'Install',
      steps: [
        [press('Enter'), 'Downloading', 'key Cancel', { start_install: 1 }],
        [emit({ step: 'closing' }), 'Closing Vorly', 'body'],
        [emit({ step: 'install' }), 'Installing', 'body'],
        [emit({ step: 'done' }), 'Vorly is ready', 'key Open Vorly'],
        [press('Enter'), 'Vorly is ready', 'key Open Vorly', { open_vorly: 1 }],
      ],
    },
    {
      name: 'a window button reached by Tab on a screen without keys keeps the focus',
      start: 'Install',
      steps: [
        [press('Enter'), 'Downloading', 'key Cancel', { start_install: 1 }],
        [emit({ step: 'install' }), 'Installing', 'body'],
        [press('Tab'), 'Installing', '#minimise'],
        [emit({ step: 'done' }), 'Vorly is ready', '#minimise'],
      ],
    },
    {
      name: 'a window button keeps its focus when the screen changes',
      start: '#minimise',
      steps: [
        [releaseReply, 'Install Vorly', '#minimise'],
        [emit({ step: 'failed', message: 'x' }), 'Vorly did not install', '#minimise'],
        [emit({ step: 'done' }), 'Vorly is ready', '#minimise'],
      ],
    },
  ];
  for (const journey of journeys) {
    const p = await open(t);
    const start = journey.start.startsWith('#') ? p.page.locator(journey.start) : keyOf(p, journey.start);
    await start.focus();
    const calls = { start_install: 0, cancel_install: 0, open_vorly: 0 };
    for (const [index, [act, title, focus, newCalls = {}]] of journey.steps.entries()) {
      const what = `${journey.name}, step ${index + 1}`;
      await act(p);
      await p.settle();
      expectScreen(await p.screen(), { title }, what);
      assert.equal(await focused(p), focus, `${what}: focus`);
      Object.assign(calls, newCalls);
      for (const [command, n] of Object.entries(calls)) {
        assert.equal(await count(p, command), n, `${what}: ${command}`);
      }
    }
    assert.deepEqual(p.errors, [], journey.name);
  }
});
