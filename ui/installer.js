'use strict';

// The installer's page. Everything it learns comes from the program through four commands and
// the "install-progress" event; it draws one screen at a time into the same few elements.
(function () {
  const shell = window.__VORLY_SHELL__;
  const appWindow = shell.window.current();

  const ON_MAC = String(navigator.platform || '').startsWith('Mac');
  const INSTALL_STEPS = ON_MAC
    ? ['Unpacking Vorly', 'Adding Vorly to Applications', 'Setting up updates']
    : ['Putting Vorly in place', 'Adding the Start menu shortcut', 'Setting up updates'];
  const INSTALL_GUESS_MS = ON_MAC ? 4000 : 9000;
  const FOUND_IN = ON_MAC ? 'You will find it in Applications too.' : 'You will find it in the Start menu too.';
  const PLATFORM_WORD = ON_MAC ? 'Mac' : 'Windows';
  const WELCOME_TITLE = 'Install Vorly';
  const SVG_NS = 'http://www.w3.org/2000/svg';

  const title = document.getElementById('title');
  const sub = document.getElementById('sub');
  const keys = document.getElementById('keys');
  const meter = document.getElementById('meter');
  const track = document.getElementById('track');
  const fill = document.getElementById('fill');
  const pct = document.getElementById('pct');
  const extra = document.getElementById('extra');

  const choices = { desktopShortcut: true, startWithComputer: true };
  let release = null;
  let installTimer = 0;
  let downloadStartedAt = 0;
  const stillMotion = window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  let star = null;
  let keyFocusWaits = false;

  function svg(tag, attributes) {
    const element = document.createElementNS(SVG_NS, tag);
    for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, value);
    return element;
  }

  const ARROW = svg('svg', { viewBox: '0 0 12 12', 'aria-hidden': 'true' });
  ARROW.append(svg('path', {
    d: 'M4.5 2.5L8 6L4.5 9.5',
    fill: 'none',
    stroke: 'currentColor',
    'stroke-width': '1.6',
    'stroke-linecap': 'round',
    'stroke-linejoin': 'round',
  }));

  function key(label, action, main = false) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = main ? 'key main' : 'key';
    const text = document.createElement('span');
    text.textContent = label;
    button.append(text);
    if (main) button.append(ARROW.cloneNode(true));
    button.addEventListener('click', (event) => {
      // The second click of a double click lands on whatever the first one drew in its place.
      if (event.detail > 1) return;
      action();
    });
    // A held Enter repeats its press, which the focus would carry on to the next screen's key.
    button.addEventListener('keydown', (event) => {
      if (event.repeat && event.key === 'Enter') event.preventDefault();
    });
    return button;
  }

  function switchFor(label, name) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'switch';
    button.setAttribute('role', 'switch');
    button.setAttribute('aria-checked', String(choices[name]));
    button.dataset.choice = name;
    const text = document.createElement('span');
    text.textContent = label;
    button.append(document.createElement('i'), text);
    button.addEventListener('click', () => {
      choices[name] = !choices[name];
      button.setAttribute('aria-checked', String(choices[name]));
    });
    return button;
  }

  // A switch on screen always shows the choice that will be sent, even when a late release
  // reply changes that choice after the switch was drawn.
  function syncSwitches() {
    for (const button of extra.querySelectorAll('.switch')) {
      button.setAttribute('aria-checked', String(choices[button.dataset.choice]));
    }
  }

  function setHidden(element, hidden) {
    element.toggleAttribute('hidden', hidden);
  }

  function setProgress(share) {
    const clamped = Math.min(1, Math.max(0, share));
    fill.style.width = `${(clamped * 100).toFixed(1)}%`;
    pct.textContent = `${Math.round(clamped * 100)}%`;
  }

  // New keys would leave a keyboard user with the focus on the document. A key that had the focus
  // hands it to the same key when that is drawn again, or else to the new main key; a screen
  // without keys keeps it for the next one with keys, unless something else takes it meanwhile.
  function drawKeys(keyList) {
    const active = document.activeElement;
    const label = keys.contains(active) ? active.textContent : null;
    const hadFocus = label !== null || (keyFocusWaits && (!active || active === document.body));
    keys.replaceChildren(...keyList);
    keyFocusWaits = hadFocus && keyList.length === 0;
    if (!hadFocus || keyList.length === 0) return;
    (keyList.find((button) => button.textContent === label) || keyList[keyList.length - 1]).focus();
  }

  function show({ heading, line, keyList = [], progress = null, busy = false, switches = [] }) {
    title.textContent = heading;
    sub.textContent = line;
    drawKeys(keyList);
    setHidden(meter, progress === null && !busy);
    track.classList.toggle('busy', busy);
    if (progress !== null) setProgress(progress);
    if (busy) pct.textContent = '';
    extra.replaceChildren(...switches);
    setHidden(extra, switches.length === 0);
  }

  function megabytes(bytes) {
    return (bytes / 1000000).toFixed(1);
  }

  // Counted from the press of Install, so the time to reach the server is part of the estimate.
  function secondsLeft(received, total) {
    const elapsed = (performance.now() - downloadStartedAt) / 1000;
    if (received <= 0 || elapsed < 1) return null;
    return Math.max(1, Math.ceil(((total - received) / received) * elapsed));
  }

  function call(command, args) {
    return shell.invoke(command, args);
  }

  function ignore() {}

  // One press, one call: until its call is answered, further presses of the same key do nothing.
  function onePressAtATime(press) {
    let waiting = false;
    return async () => {
      if (waiting) return;
      waiting = true;
      try {
        await press();
      } finally {
        waiting = false;
      }
    };
  }

  function stopEstimate() {
    clearInterval(installTimer);
    installTimer = 0;
  }

  function welcomeLine() {
    if (!release) return 'Finding the newest version';
    let line = `Version ${release.version} for ${PLATFORM_WORD}`;
    if (release.bytes) line += `, ${megabytes(release.bytes)} MB`;
    return line;
  }

  function welcome() {
    stopEstimate();
    star.set({ hue: 0, energy: 0.9 });
    const keyList = ON_MAC
      ? [key('Install', install, true)]
      : [key('Options', options), key('Install', install, true)];
    show({ heading: WELCOME_TITLE, line: welcomeLine(), keyList });
  }

  function options() {
    show({
      heading: 'Options',
      line: 'Vorly installs for you only, so it never asks for an administrator.',
      keyList: [key('Back', welcome), key('Install', install, true)],
      switches: [switchFor('Add a desktop shortcut', 'desktopShortcut')],
    });
  }

  function install() {
    star.set({ hue: 0, energy: 1.9 });
    show({ heading: 'Downloading', line: 'Starting the download', keyList: [key('Cancel', cancel)], progress: 0 });
    downloadStartedAt = performance.now();
    call('start_install', { desktopShortcut: choices.desktopShortcut }).catch(ignore);
  }

  const cancel = onePressAtATime(() => call('cancel_install', {}).catch(ignore));

  function download({ received, total }) {
    if (total === null || total === undefined || total === 0) {
      sub.textContent = `${megabytes(received)} MB so far`;
      return;
    }
    const share = received / total;
    let line = `${megabytes(received)} of ${megabytes(total)} MB`;
    const n = secondsLeft(received, total);
    if (n !== null) line += `, about ${n} ${n === 1 ? 'second' : 'seconds'} left`;
    sub.textContent = line;
    setProgress(share);
    star.set({ hue: 0.6 * share, energy: 1.9 });
  }

  function checking() {
    star.set({ hue: 0.65, energy: 1.3 });
    show({
      heading: 'Checking the download',
      line: 'Making sure it is signed by Vorly and nothing changed on the way',
      keyList: [key('Cancel', cancel)],
      busy: true,
    });
  }

  function closing() {
    star.set({ hue: 0.65, energy: 1.2 });
    show({
      heading: 'Closing Vorly',
      line: 'Vorly is open, so Setup closes it before putting the new version in place',
      busy: true,
    });
  }

  // The program reports nothing while it installs, so the bar follows a time-based guess that
  // slows down as it goes and never passes 95 %.
  function installing() {
    star.set({ hue: 0.65, energy: 1.4 });
    show({ heading: 'Installing', line: INSTALL_STEPS[0], progress: 0 });
    const startedAt = performance.now();
    stopEstimate();
    installTimer = setInterval(() => {
      const t = performance.now() - startedAt;
      const share = 1 - Math.exp(-t / (INSTALL_GUESS_MS / 2.5));
      const shown = 0.95 * share;
      setProgress(shown);
      sub.textContent = INSTALL_STEPS[Math.min(2, Math.floor(3 * shown))];
      star.set({ hue: 0.65 + 0.35 * shown });
    }, 120);
  }

  function ready() {
    stopEstimate();
    star.set({ hue: 1, energy: 0.7 });
    show({
      heading: 'Vorly is ready',
      line: FOUND_IN,
      keyList: [key('Open Vorly', openVorly, true)],
      switches: [switchFor('Start Vorly when I sign in', 'startWithComputer')],
    });
  }

  function failed(text) {
    stopEstimate();
    star.set({ hue: 0, energy: 0.6 });
    show({ heading: 'Vorly did not install', line: text, keyList: [key('Try again', install, true)] });
  }

  const openVorly = onePressAtATime(async () => {
    try {
      await call('open_vorly', { startWithComputer: choices.startWithComputer });
    } catch (reason) {
      failed(String(reason));
    }
  });

  const ON_PROGRESS = {
    download,
    check: checking,
    closing,
    install: installing,
    done: ready,
    cancelled: welcome,
    failed: (payload) => failed(payload.message),
  };

  function onProgress(event) {
    const payload = event && event.payload;
    const step = payload && payload.step;
    if (typeof step === 'string' && Object.hasOwn(ON_PROGRESS, step)) ON_PROGRESS[step](payload);
  }

  function showingWelcome() {
    return title.textContent === WELCOME_TITLE;
  }

  function findRelease() {
    call('release_info', {}).then(
      (info) => {
        release = info;
        choices.startWithComputer = info.starts_with_computer;
        syncSwitches();
        if (showingWelcome()) welcome();
      },
      (reason) => {
        if (showingWelcome()) sub.textContent = String(reason);
      },
    );
  }

  function startStar() {
    const sky = document.getElementById('sky');
    const still = document.getElementById('still');
    let controller = null;
    try {
      if (typeof VorlyStar !== 'undefined') controller = VorlyStar.start(sky, { still: stillMotion });
    } catch (error) {
      console.warn('the star could not be drawn', error);
    }
    if (controller) return controller;
    setHidden(sky, true);
    setHidden(still, false);
    return { set: ignore };
  }

  if (ON_MAC) document.documentElement.classList.add('mac');
  star = startStar();
  shell.listen('install-progress', onProgress).catch(ignore);
  document.getElementById('minimise').addEventListener('click', () => {
    appWindow.minimize().catch(ignore);
  });
  document.getElementById('close').addEventListener(
    'click',
    onePressAtATime(async () => {
      try {
        await call('cancel_install', {});
      } catch {
        return;
      }
      appWindow.close().catch(ignore);
    }),
  );
  welcome();
  findRelease();
})();
