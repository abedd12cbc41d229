'use strict';

// The star animation, run for real in chromium's WebGL (SwiftShader here). The WebGL calls are
// watched, not replaced, and animation frames and the document's visibility are under the
// test's control.

const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, useEnvironment } = require('./lib/harness');

let env;
useEnvironment((made) => {
  env = made;
});

function instrument() {
  const proto = WebGLRenderingContext.prototype;
  const names = new WeakMap();
  const states = new WeakMap();
  const stateOfCanvas = (canvas) => {
    let state = states.get(canvas);
    if (!state) {
      state = { uniforms: {}, draws: [], buffers: [] };
      states.set(canvas, state);
    }
    return state;
  };
  const stateOf = (gl) => stateOfCanvas(gl.canvas);
  const watch = (name, after) => {
    const original = proto[name];
    proto[name] = function (...args) {
      const result = original.apply(this, args);
      after.call(this, result, ...args);
      return result;
    };
  };
  watch('getUniformLocation', function (location, program, name) {
    if (location) names.set(location, name);
  });
  watch('uniform1f', function (result, location, value) {
    stateOf(this).uniforms[names.get(location)] = value;
  });
  watch('uniformMatrix4fv', function (result, location, transpose, value) {
    stateOf(this).uniforms[names.get(location)] = Array.from(value);
  });
  watch('bufferData', function (result, target, data) {
    if (data && data.length) stateOf(this).buffers.push(new Float32Array(data));
  });
  watch('drawArrays', function (result, mode, first, count) {
    const state = stateOf(this);
    state.draws.push({ mode, first, count, width: this.drawingBufferWidth, height: this.drawingBufferHeight, ...structuredClone(state.uniforms) });
  });

  let nextFrame = 1;
  const frames = new Map();
  window.requestAnimationFrame = (callback) => {
    frames.set(nextFrame, callback);
    return nextFrame++;
  };
  window.cancelAnimationFrame = (id) => frames.delete(id);
  let hidden = false;
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => hidden });

  window.__star = {
    state: stateOfCanvas,
    pendingFrames: () => frames.size,
    runFrame(now) {
      const callbacks = [...frames.values()];
      frames.clear();
      for (const callback of callbacks) callback(now);
    },
    setHidden(value) {
      hidden = value;
      document.dispatchEvent(new Event('visibilitychange'));
    },
    // A canvas of its own, 640 × 400 CSS pixels, for a controller the test holds.
    canvas(width = 640, height = 400) {
      const canvas = document.createElement('canvas');
      canvas.style.position = 'fixed';
      canvas.style.left = '0';
      canvas.style.top = '0';
      canvas.style.width = `${width}px`;
      canvas.style.height = `${height}px`;
      document.body.append(canvas);
      return canvas;
    },
  };
}

// The page's own star runs still (reduced motion), so every frame in the queue is the test's;
// every draw is a real one.
function openStarPage(t, options = {}) {
  return openPage(t, env, { reducedMotion: true, liveStar: true, ...options, initScripts: [{ fn: instrument }, ...(options.initScripts || [])] });
}

const YAW_STILL = 0.1 * Math.sin(0.7) * 0.35;
const PITCH_STILL = 0.05 * Math.sin(0.8);

test('start without a WebGL context returns null and registers no listener', async (t) => {
  const p = await openStarPage(t);
  const result = await p.page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.getContext('2d');
    const added = [];
    const windowAdd = window.addEventListener;
    const documentAdd = document.addEventListener;
    window.addEventListener = (type, ...rest) => added.push(type) && windowAdd.call(window, type, ...rest);
    document.addEventListener = (type, ...rest) => added.push(type) && documentAdd.call(document, type, ...rest);
    try {
      return { controller: VorlyStar.start(canvas, { still: false }), added, frames: window.__star.pendingFrames() };
    } finally {
      window.addEventListener = windowAdd;
      document.addEventListener = documentAdd;
    }
  });
  assert.deepEqual(result, { controller: null, added: [], frames: 0 });
});

test('a stage that does not compile or a program that does not link throws its log or a fixed text', async (t) => {
  const p = await openStarPage(t);
  const messages = await p.page.evaluate(() => {
    const proto = WebGLRenderingContext.prototype;
    const saved = {};
    for (const name of ['getShaderParameter', 'getShaderInfoLog', 'getProgramParameter', 'getProgramInfoLog']) saved[name] = proto[name];
    const attempt = (patch) => {
      Object.assign(proto, patch);
      try {
        VorlyStar.start(window.__star.canvas(), {});
        return 'started';
      } catch (error) {
        return error.message;
      } finally {
        Object.assign(proto, saved);
      }
    };
    return [
      attempt({ getShaderParameter: () => false, getShaderInfoLog: () => '' }),
      attempt({ getShaderParameter: () => false, getShaderInfoLog: () => 'ERROR: 0:3: syntax error' }),
      attempt({ getProgramParameter: () => false, getProgramInfoLog: () => '' }),
      attempt({ getProgramParameter: () => false, getProgramInfoLog: () => 'too many varyings' }),
    ];
  });
  assert.deepEqual(messages, ['shader failed', 'ERROR: 0:3: syntax error', 'link failed', 'too many varyings']);
});

test('the drawing buffer follows the pixel ratio up to 2, and the point scale the height', async (t) => {
  const noRatio = { fn: () => Object.defineProperty(window, 'devicePixelRatio', { configurable: true, get: () => undefined }) };
  const cases = [
    [{ deviceScaleFactor: 1 }, 640, 400, 1],
    [{ deviceScaleFactor: 2 }, 1280, 800, 2],
    [{ deviceScaleFactor: 3 }, 1280, 800, 2],
    [{ deviceScaleFactor: 2, initScripts: [noRatio] }, 640, 400, 1],
  ];
  const f = 1 / Math.tan((17 * Math.PI) / 180);
  for (const [options, width, height, scale] of cases) {
    const p = await openStarPage(t, options);
    const draw = await p.page.evaluate(() => window.__star.state(document.getElementById('sky')).draws.at(-1));
    const what = JSON.stringify(options.deviceScaleFactor) + (options.initScripts ? ' without a ratio' : '');
    assert.equal(draw.width, width, what);
    assert.equal(draw.height, height, what);
    assert.equal(draw.uScale, scale, what);
    assert.ok(Math.abs(draw.uProjection[0] - f / 1.6) < 1e-5 && Math.abs(draw.uProjection[5] - f) < 1e-5, what);
  }
  const p = await openStarPage(t);
  const half = await p.page.evaluate(() => {
    const canvas = window.__star.canvas(320, 200);
    VorlyStar.start(canvas, { still: true });
    return window.__star.state(canvas).draws.at(-1).uScale;
  });
  assert.equal(half, 0.5, 'a canvas 200 CSS pixels high draws its points at half size');
});

test('in animated mode the first frame is drawn at the canvas\'s size and with the whole cloud, as every later one', async (t) => {
  const f = 1 / Math.tan((17 * Math.PI) / 180);
  for (const [scale, width, height] of [[1, 640, 400], [2, 1280, 800]]) {
    const p = await openStarPage(t, { reducedMotion: false, deviceScaleFactor: scale });
    const { draws, buffers } = await p.page.evaluate(() => {
      window.__star.runFrame(1000);
      window.__star.runFrame(1016);
      const state = window.__star.state(document.getElementById('sky'));
      return { draws: state.draws, buffers: state.buffers.map((b) => b.length) };
    });
    assert.equal(draws.length, 2, `ratio ${scale}`);
    assert.deepEqual(buffers, [60000], `the cloud is uploaded once, before the first draw (ratio ${scale})`);
    assert.ok(draws.every((d) => d.count === 15000));
    for (const draw of draws) {
      assert.deepEqual([draw.width, draw.height, draw.uScale], [width, height, scale], `ratio ${scale}`);
      assert.ok(Math.abs(draw.uProjection[0] - f / 1.6) < 1e-5 && Math.abs(draw.uProjection[5] - f) < 1e-5, `ratio ${scale}`);
    }
    assert.deepEqual(p.errors, []);
  }
});

test('the point cloud takes its draws in order: kind, the kind\'s own, then the seed', async (t) => {
  const p = await openStarPage(t);
  const result = await p.page.evaluate(() => {
    // A repeatable generator, so the cloud can be made a second time by the formulas below.
    const generator = (seed) => () => {
      seed = (seed + 0x6d2b79f5) | 0;
      let z = Math.imul(seed ^ (seed >>> 15), 1 | seed);
      z = (z + Math.imul(z ^ (z >>> 7), 61 | z)) ^ z;
      return ((z ^ (z >>> 14)) >>> 0) / 4294967296;
    };
    const random = Math.random;
    Math.random = generator(7);
    const canvas = window.__star.canvas();
    try {
      VorlyStar.start(canvas, { still: true });
    } finally {
      Math.random = random;
    }
    const made = window.__star.state(canvas).buffers[0];

    const u = generator(7);
    const star = [];
    for (let i = 0; i < 10; i++) {
      const angle = Math.PI / 2 + (i * Math.PI) / 5;
      const radius = i % 2 === 0 ? 1 : 0.5;
      star.push([radius * Math.cos(angle), radius * Math.sin(angle)]);
    }
    const inside = (x, y) => {
      let odd = false;
      for (let i = 0, j = 9; i < 10; j = i++) {
        const [a, b] = [star[i], star[j]];
        if (a[1] > y !== b[1] > y && x < ((b[0] - a[0]) * (y - a[1])) / (b[1] - a[1]) + a[0]) odd = !odd;
      }
      return odd;
    };
    const inStar = () => {
      for (;;) {
        const x = 2 * u() - 1;
        const y = 2 * u() - 1;
        if (inside(x, y)) return [x, y];
      }
    };
    const expected = new Float32Array(60000);
    for (let i = 0; i < 15000; i++) {
      let point;
      if (u() < 0.15) {
        const [x, y] = inStar();
        const spread = 1.08 + 0.5 * u();
        point = [x * spread, y * spread, 0];
      } else {
        let [x, y] = inStar();
        const soft = 1 + 0.05 * ((u() + u() + u() - 1.5) / 1.5);
        x *= soft;
        y *= soft;
        const reach = 0.5 + 0.5 * Math.pow(0.5 + 0.5 * Math.cos(5 * Math.atan2(x, y)), 1.6);
        const share = Math.min(1, Math.hypot(x, y) / Math.max(reach, 0.001));
        const push = share > 0 ? Math.pow(share, 0.4) / share : 1;
        const puff = Math.sqrt(Math.max(0, 1 - Math.min(1, share * push) ** 2));
        const side = u() < 0.5 ? -1 : 1;
        point = [x * push, y * push, side * puff * 0.55 * (0.85 + 0.15 * u())];
      }
      expected.set([...point, u()], i * 4);
    }
    let differ = 0;
    for (let i = 0; i < expected.length; i++) if (made[i] !== expected[i]) differ++;
    return { length: made.length, differ };
  });
  assert.deepEqual(result, { length: 60000, differ: 0 });
});

test('the point cloud: 15,000 records of position and seed, body points under a dome, a new cloud each start', async (t) => {
  const p = await openStarPage(t);
  const report = await p.page.evaluate(() => {
    const first = window.__star.state(document.getElementById('sky')).buffers;
    const canvas = window.__star.canvas();
    VorlyStar.start(canvas, { still: true });
    const second = window.__star.state(canvas).buffers[0];
    const data = first[0];
    let badSeed = 0;
    let badBody = 0;
    let body = 0;
    let flat = 0;
    let outside = 0;
    let maxRadius = 0;
    for (let i = 0; i < data.length; i += 4) {
      const [x, y, z, seed] = [data[i], data[i + 1], data[i + 2], data[i + 3]];
      if (!(seed >= 0 && seed < 1)) badSeed++;
      const r = Math.hypot(x, y);
      maxRadius = Math.max(maxRadius, r);
      if (z === 0) {
        flat++;
        if (r > 1) outside++;
        continue;
      }
      body++;
      // A body point lies inside the rounded outline at its angle, at a height between 0.85 and
      // 1 of the dome 0.55 × √(1 − (r / reach)²).
      const reach = 0.5 + 0.5 * Math.pow(0.5 + 0.5 * Math.cos(5 * Math.atan2(x, y)), 1.6);
      const dome = 0.55 * Math.sqrt(Math.max(0, 1 - (r / reach) ** 2));
      if (r > reach + 1e-5 || Math.abs(z) > dome + 1e-5 || Math.abs(z) < 0.85 * dome - 1e-5) badBody++;
    }
    let same = 0;
    for (let i = 0; i < data.length; i++) if (data[i] === second[i]) same++;
    return { buffers: first.length, floats: data.length, badSeed, badBody, body, flat, outside, maxRadius, same };
  });
  assert.equal(report.buffers, 1, 'uploaded once');
  assert.equal(report.floats, 60000);
  assert.equal(report.badSeed, 0);
  assert.equal(report.badBody, 0);
  assert.ok(report.body > 0.6 * 15000 && report.body < 0.9 * 15000, `body points ${report.body}`);
  // About 15 % of the points are the flat halo (a few body points on the rim are flat too).
  assert.ok(report.flat > 2000 && report.flat < 2700, `flat points ${report.flat}`);
  assert.ok(report.outside > 100, `the halo reaches beyond the star (${report.outside})`);
  assert.ok(report.maxRadius <= 1.58 + 1e-6, `max radius ${report.maxRadius}`);
  assert.ok(report.same < 15000, `another start makes another cloud (${report.same} equal floats)`);
});

test('still mode draws one frame at t = 2 and redraws at once on set, resize and visibility', async (t) => {
  const p = await openStarPage(t);
  const result = await p.page.evaluate(() => {
    const canvas = window.__star.canvas();
    const star = VorlyStar.start(canvas, { still: true });
    const state = window.__star.state(canvas);
    const pick = () => {
      const d = state.draws.at(-1);
      return { count: state.draws.length, n: d.count, t: d.uTime, hue: d.uHue, energy: d.uEnergy, sinYaw: d.uView[8], sinPitch: d.uView[6], width: d.width, height: d.height };
    };
    const seen = [pick()];
    star.set({ hue: 0.5 });
    seen.push(pick());
    star.set({ energy: 1.5 });
    seen.push(pick());
    star.set({ hue: 0.25, energy: 0.6 });
    seen.push(pick());
    canvas.style.width = '800px';
    canvas.style.height = '500px';
    window.dispatchEvent(new Event('resize'));
    seen.push(pick());
    window.__star.setHidden(true);
    seen.push(pick());
    window.__star.setHidden(false);
    seen.push(pick());
    return { seen, frames: window.__star.pendingFrames() };
  });
  const [first, hue, energy, both, resized, hidden, shown] = result.seen;
  assert.equal(result.frames, 0, 'no animation frame is ever asked for');
  assert.deepEqual({ count: first.count, n: first.n, t: first.t, hue: first.hue, energy: first.energy }, { count: 1, n: 15000, t: 2, hue: 0, energy: 0.9 });
  assert.ok(Math.abs(first.sinYaw - Math.sin(YAW_STILL)) < 1e-6, `yaw ${first.sinYaw}`);
  assert.ok(Math.abs(first.sinPitch - Math.sin(PITCH_STILL)) < 1e-6, `pitch ${first.sinPitch}`);
  assert.deepEqual([hue.count, hue.hue, hue.energy], [2, 0.5, 0.9], 'a hue alone leaves the energy');
  assert.deepEqual([energy.count, energy.hue, energy.energy], [3, 0.5, 1.5], 'an energy alone leaves the hue');
  assert.deepEqual([both.count, both.hue, both.energy], [4, 0.25, 0.6]);
  for (const frame of [hue, energy, both, resized, hidden, shown]) {
    assert.equal(frame.t, 2);
    assert.equal(frame.sinYaw, first.sinYaw, 'the sway stays where the first still frame left it');
  }
  assert.deepEqual([resized.count, resized.width, resized.height], [5, 800, 500]);
  assert.equal(hidden.count, 6, 'drawn while hidden too');
  assert.equal(shown.count, 7);
});

test('animated mode eases hue and energy, stops while hidden and never jumps after a pause', async (t) => {
  const p = await openStarPage(t);
  const r = await p.page.evaluate(() => {
    const s = window.__star;
    const canvas = s.canvas();
    const star = VorlyStar.start(canvas, {});
    const state = s.state(canvas);
    const out = { drawsAtStart: state.draws.length, framesAtStart: s.pendingFrames() };
    let now = 1000;
    const run = (ms) => {
      for (const end = now + ms; now < end; ) {
        now += 16;
        s.runFrame(now);
      }
      return state.draws.at(-1);
    };
    run(200);
    star.set({ hue: 1 });
    out.hueAfter1s = run(1000).uHue;
    star.set({ energy: 1.9 });
    const before = state.draws.at(-1);
    out.energyAfter1500ms = run(1500).uEnergy;
    out.hueKept = before.uHue <= state.draws.at(-1).uHue;
    out.timeAdvanced = state.draws.at(-1).uTime === now / 1000;

    s.setHidden(true);
    out.framesWhileHidden = s.pendingFrames();
    const drawsHidden = state.draws.length;
    star.set({ hue: 0 });
    const hueBefore = state.draws.at(-1).uHue;
    s.setHidden(false);
    out.framesWhenShown = s.pendingFrames();
    out.drawnWhileHidden = state.draws.length - drawsHidden;
    now += 100000;
    s.runFrame(now);
    out.hueJump = { before: hueBefore, after: state.draws.at(-1).uHue };

    window.dispatchEvent(new Event('resize'));
    window.dispatchEvent(new Event('resize'));
    out.framesAfterResizes = s.pendingFrames();

    // Something is drawn: points add up on a transparent background.
    const gl = canvas.getContext('webgl');
    now += 16;
    s.runFrame(now);
    const pixels = new Uint8Array(gl.drawingBufferWidth * gl.drawingBufferHeight * 4);
    gl.readPixels(0, 0, gl.drawingBufferWidth, gl.drawingBufferHeight, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
    let lit = 0;
    for (let i = 0; i < pixels.length; i += 4) if (pixels[i + 3] > 0) lit++;
    out.lit = lit / (pixels.length / 4);
    out.corner = Array.from(pixels.slice(0, 4));
    out.blend = [gl.getParameter(gl.BLEND), gl.getParameter(gl.BLEND_SRC_RGB) === gl.ONE, gl.getParameter(gl.BLEND_DST_RGB) === gl.ONE, gl.getParameter(gl.DEPTH_TEST)];
    return out;
  });
  assert.deepEqual([r.drawsAtStart, r.framesAtStart], [0, 1], 'the loop starts on the next frame');
  assert.ok(r.hueAfter1s > 0.94 && r.hueAfter1s < 0.97, `hue after 1 s: ${r.hueAfter1s}`);
  assert.ok(r.energyAfter1500ms > 1.9 - 0.065 && r.energyAfter1500ms < 1.9 - 0.03, `energy after 1.5 s: ${r.energyAfter1500ms}`);
  assert.ok(r.hueKept && r.timeAdvanced);
  assert.equal(r.framesWhileHidden, 0, 'the loop stops while hidden');
  assert.equal(r.framesWhenShown, 1, 'and starts again when shown');
  assert.equal(r.drawnWhileHidden, 0);
  assert.ok(Math.abs(r.hueJump.after - 0.85 * r.hueJump.before) < 1e-6, `one 0.05 s step at most: ${JSON.stringify(r.hueJump)}`);
  assert.equal(r.framesAfterResizes, 1, 'only one loop runs');
  assert.ok(r.lit > 0.01 && r.lit < 0.6, `share of lit pixels ${r.lit}`);
  assert.deepEqual(r.corner, [0, 0, 0, 0]);
  assert.deepEqual(r.blend, [true, true, true, false]);
  assert.deepEqual(p.errors, []);
});
