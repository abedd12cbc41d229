'use strict';

// Runs in the page before any of its scripts (Playwright init script), standing in for the
// native shell's injected script interface. Every call is recorded and stays open until the
// test settles it; values cross as JSON, as they do over the real bridge.
function installMockShell(options) {
  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const calls = [];
  const listeners = new Map();
  const windowOps = [];
  const starSets = [];
  const starStarts = [];
  const violations = [];

  if (options.platform !== undefined) {
    Object.defineProperty(Navigator.prototype, 'platform', { get: () => options.platform, configurable: true });
  }
  if (options.noWebGL) {
    const getContext = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
      return kind === 'webgl' || kind === 'experimental-webgl' ? null : getContext.call(this, kind, ...rest);
    };
  }

  document.addEventListener('securitypolicyviolation', (event) => {
    violations.push({ directive: event.effectiveDirective, blocked: event.blockedURI, sample: event.sample });
  });

  // Watch the star script's one global as it is defined, to record what the page asks of it.
  let star;
  Object.defineProperty(window, 'VorlyStar', {
    configurable: true,
    get: () => star,
    set: (value) => {
      star = value;
      if (!value || typeof value.start !== 'function') return;
      const start = value.start;
      value.start = function (canvas, startOptions) {
        starStarts.push(clone(startOptions));
        const controller = start.call(this, canvas, startOptions);
        if (!controller) return controller;
        const set = controller.set;
        controller.set = function (values) {
          starSets.push(clone(values));
          return set.call(this, values);
        };
        return controller;
      };
    },
  });

  function open(command) {
    const call = calls.find((c) => c.command === command && !c.settled);
    if (!call) throw new Error(`no open ${command} call`);
    call.settled = true;
    return call;
  }

  window.__mock = {
    calls: () => calls.map(({ command, args, settled }) => ({ command, args, settled })),
    resolve(command, value) {
      open(command).resolve(clone(value === undefined ? null : value));
    },
    reject(command, value) {
      open(command).reject(clone(value));
    },
    emit(payload) {
      for (const handler of listeners.get('install-progress') || []) {
        handler({ event: 'install-progress', payload: clone(payload) });
      }
    },
    listenerCount: (name) => (listeners.get(name) || []).length,
    windowOps: () => windowOps.slice(),
    starSets: () => starSets.slice(),
    starStarts: () => starStarts.slice(),
    violations: () => violations.slice(),
  };

  window.__VORLY_SHELL__ = {
    invoke(command, args) {
      return new Promise((resolve, reject) => {
        calls.push({ command, args: clone(args), settled: false, resolve, reject });
      });
    },
    listen(eventName, handler) {
      if (!listeners.has(eventName)) listeners.set(eventName, []);
      listeners.get(eventName).push(handler);
      return Promise.resolve(() => {
        const list = listeners.get(eventName);
        list.splice(list.indexOf(handler), 1);
      });
    },
    window: {
      current() {
        const op = (name) => () => {
          windowOps.push(name);
          return Promise.resolve();
        };
        return {
          minimize: op('minimize'),
          close: op('close'),
          startDragging: op('startDragging'),
          toggleMaximize: op('toggleMaximize'),
        };
      },
    },
  };
}

module.exports = { installMockShell };
