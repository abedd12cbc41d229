'use strict';

// The moving star behind the installer page: a cloud of glowing points shaped as a puffed-up
// five-pointed star with a flat halo. Every motion is computed in the vertex shader from the
// time, so a frame costs one draw call whatever the number of points.
var VorlyStar = (function () {
  const COUNT = 15000;
  const HALO_SHARE = 0.15;
  const FOV = (34 * Math.PI) / 180;
  const CAMERA = [0, 0.1, 6.4];
  const LIFT = 0.42;
  const NEAR = 0.1;
  const FAR = 50;
  const MAX_PIXEL_RATIO = 2;
  const REFERENCE_HEIGHT = 400;
  const HUE_RATE = 3;
  const ENERGY_RATE = 2;
  const SWAY_RATE = 2;
  const LONGEST_STEP = 0.05;
  const STILL_TIME = 2000;

  // Tips at even indices, inner corners at odd ones, counter-clockwise from the top tip.
  const STAR = [];
  for (let i = 0; i < 10; i++) {
    const angle = Math.PI / 2 + (i * Math.PI) / 5;
    const radius = i % 2 === 0 ? 1 : 0.5;
    STAR.push([radius * Math.cos(angle), radius * Math.sin(angle)]);
  }

  const VERTEX = `
precision highp float;
attribute vec4 aSpot;
uniform mat4 uProjection;
uniform mat4 uView;
uniform float uTime;
uniform float uEnergy;
uniform float uHue;
uniform float uScale;
varying vec3 vColor;
varying float vAlpha;

vec3 hash3(vec3 p) {
  vec3 q = vec3(dot(p, vec3(127.1, 311.7, 74.7)),
                dot(p, vec3(269.5, 183.3, 246.1)),
                dot(p, vec3(113.5, 271.9, 124.6)));
  return fract(sin(q) * 43758.5453) * 2.0 - 1.0;
}

float corner(vec3 i, vec3 f, vec3 c) {
  return dot(hash3(i + c), f - c);
}

float noise(vec3 p) {
  vec3 i = floor(p);
  vec3 f = p - i;
  vec3 w = f * f * (3.0 - 2.0 * f);
  float x00 = mix(corner(i, f, vec3(0.0, 0.0, 0.0)), corner(i, f, vec3(1.0, 0.0, 0.0)), w.x);
  float x10 = mix(corner(i, f, vec3(0.0, 1.0, 0.0)), corner(i, f, vec3(1.0, 1.0, 0.0)), w.x);
  float x01 = mix(corner(i, f, vec3(0.0, 0.0, 1.0)), corner(i, f, vec3(1.0, 0.0, 1.0)), w.x);
  float x11 = mix(corner(i, f, vec3(0.0, 1.0, 1.0)), corner(i, f, vec3(1.0, 1.0, 1.0)), w.x);
  return mix(mix(x00, x10, w.y), mix(x01, x11, w.y), w.z);
}

void main() {
  vec3 s = aSpot.xyz;
  float seed = aSpot.w;
  float t = uTime;
  // The tiny z offset gives a point at the exact centre a direction to swell along.
  vec3 dir = normalize(s + vec3(0.0, 0.0, 0.0001));
  float wave = noise(1.6 * dir + vec3(0.0, 0.35 * t, 0.2 * t));
  float ripple = noise(4.0 * dir - vec3(0.5 * t));
  vec3 place = vec3(1.12 * s.x, 1.12 * s.y, s.z) + dir * (0.22 * wave * uEnergy + 0.04 * ripple);
  vec4 seen = uView * vec4(place, 1.0);
  gl_Position = uProjection * seen;
  float sparkle = seed > 0.985 ? 2.6 : 1.0;
  gl_PointSize = min(30.0 * uScale * (0.35 + 0.55 * seed) * sparkle * 1.35 / (-seen.z), 5.0 * uScale);
  float shade = clamp(0.9 * noise(1.3 * place + vec3(0.22 * t, -0.18 * t, 0.15 * t)) + 0.5 + 0.3 * (seed - 0.5), 0.0, 1.0);
  vec3 early = mix(vec3(0.16, 0.27, 0.95), vec3(0.43, 0.525, 1.0), shade);
  vec3 late = mix(vec3(0.36, 0.46, 1.0), vec3(0.82, 0.86, 1.0), shade);
  vColor = mix(mix(early, late, uHue), vec3(1.0, 0.72, 0.32), smoothstep(0.72, 0.98, shade) * uHue * 0.6);
  vAlpha = 0.95 * (0.55 + 0.45 * sin(t * (1.2 + 2.5 * seed) + 40.0 * seed));
}
`;

  const FRAGMENT = `
precision mediump float;
varying vec3 vColor;
varying float vAlpha;

void main() {
  float d = length(gl_PointCoord - vec2(0.5));
  float k = clamp(1.0 - 2.0 * d, 0.0, 1.0);
  float glow = k * k * (3.0 - 2.0 * k);
  float a = pow(glow, 2.2) * vAlpha;
  if (a < 0.003) discard;
  gl_FragColor = vec4(vColor * a, a);
}
`;

  // The cloud is made once per start, 15,000 points of several draws each: the functions below
  // write into the one buffer and two variables rather than make arrays along the way.
  function insideStar(x, y) {
    let inside = false;
    for (let i = 0, j = STAR.length - 1; i < STAR.length; j = i++) {
      const ax = STAR[i][0];
      const ay = STAR[i][1];
      const bx = STAR[j][0];
      const by = STAR[j][1];
      if (ay > y !== by > y && x < ((bx - ax) * (y - ay)) / (by - ay) + ax) inside = !inside;
    }
    return inside;
  }

  // The point that pointInStar found last.
  let starX = 0;
  let starY = 0;

  function pointInStar() {
    for (;;) {
      starX = 2 * Math.random() - 1;
      starY = 2 * Math.random() - 1;
      if (insideStar(starX, starY)) return;
    }
  }

  function gauss() {
    return (Math.random() + Math.random() + Math.random() - 1.5) / 1.5;
  }

  function haloSpot(data, at) {
    pointInStar();
    const spread = 1.08 + 0.5 * Math.random();
    data[at] = starX * spread;
    data[at + 1] = starY * spread;
    data[at + 2] = 0;
  }

  function shellSpot(data, at) {
    pointInStar();
    const soft = 1 + 0.05 * gauss();
    const x = starX * soft;
    const y = starY * soft;
    // Measured from +y, so the tips sit at multiples of 2π/5.
    const angle = Math.atan2(x, y);
    const reach = 0.5 + 0.5 * Math.pow(0.5 + 0.5 * Math.cos(5 * angle), 1.6);
    const share = Math.min(1, Math.hypot(x, y) / Math.max(reach, 0.001));
    // Pushing each point out to share^0.4 crowds the points towards the outline.
    const push = share > 0 ? Math.pow(share, 0.4) / share : 1;
    const puff = Math.sqrt(Math.max(0, 1 - Math.min(1, share * push) ** 2));
    const side = Math.random() < 0.5 ? -1 : 1;
    data[at] = x * push;
    data[at + 1] = y * push;
    data[at + 2] = side * puff * 0.55 * (0.85 + 0.15 * Math.random());
  }

  function particles() {
    const data = new Float32Array(COUNT * 4);
    for (let at = 0; at < data.length; at += 4) {
      if (Math.random() < HALO_SHARE) haloSpot(data, at);
      else shellSpot(data, at);
      data[at + 3] = Math.random();
    }
    return data;
  }

  function perspective(aspect) {
    const f = 1 / Math.tan(FOV / 2);
    return new Float32Array([
      f / aspect, 0, 0, 0,
      0, f, 0, 0,
      0, 0, (FAR + NEAR) / (NEAR - FAR), -1,
      0, 0, (2 * FAR * NEAR) / (NEAR - FAR), 0,
    ]);
  }

  // Column-major product a × b.
  function multiply(a, b) {
    const out = new Float32Array(16);
    for (let column = 0; column < 4; column++) {
      for (let row = 0; row < 4; row++) {
        let sum = 0;
        for (let k = 0; k < 4; k++) sum += a[k * 4 + row] * b[column * 4 + k];
        out[column * 4 + row] = sum;
      }
    }
    return out;
  }

  function translation(x, y, z) {
    return new Float32Array([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1]);
  }

  function view(yaw, pitch) {
    const cy = Math.cos(yaw);
    const sy = Math.sin(yaw);
    const cp = Math.cos(pitch);
    const sp = Math.sin(pitch);
    const turn = new Float32Array([cy, 0, -sy, 0, 0, 1, 0, 0, sy, 0, cy, 0, 0, 0, 0, 1]);
    const nod = new Float32Array([1, 0, 0, 0, 0, cp, sp, 0, 0, -sp, cp, 0, 0, 0, 0, 1]);
    const lift = translation(0, LIFT, 0);
    const camera = translation(-CAMERA[0], -CAMERA[1], -CAMERA[2]);
    return multiply(camera, multiply(lift, multiply(nod, turn)));
  }

  function compile(gl, type, source) {
    const shader = gl.createShader(type);
    gl.shaderSource(shader, source);
    gl.compileShader(shader);
    if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
      throw new Error(gl.getShaderInfoLog(shader) || 'shader failed');
    }
    return shader;
  }

  function link(gl, vertex, fragment) {
    const program = gl.createProgram();
    gl.attachShader(program, vertex);
    gl.attachShader(program, fragment);
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
      throw new Error(gl.getProgramInfoLog(program) || 'link failed');
    }
    return program;
  }

  function start(canvas, options) {
    const still = Boolean(options && options.still);
    const gl = canvas.getContext('webgl', { alpha: true, premultipliedAlpha: true, antialias: true });
    if (!gl) return null;

    const program = link(gl, compile(gl, gl.VERTEX_SHADER, VERTEX), compile(gl, gl.FRAGMENT_SHADER, FRAGMENT));
    gl.useProgram(program);

    // The points are filled in by the first frame (see draw).
    gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
    const spot = gl.getAttribLocation(program, 'aSpot');
    gl.enableVertexAttribArray(spot);
    gl.vertexAttribPointer(spot, 4, gl.FLOAT, false, 0, 0);

    const uniforms = {};
    for (const name of ['uProjection', 'uView', 'uTime', 'uEnergy', 'uHue', 'uScale']) {
      uniforms[name] = gl.getUniformLocation(program, name);
    }

    // Points add up where they overlap; the page shows through wherever none is drawn.
    gl.disable(gl.DEPTH_TEST);
    gl.enable(gl.BLEND);
    gl.blendFunc(gl.ONE, gl.ONE);
    gl.clearColor(0, 0, 0, 0);

    const wanted = { hue: 0, energy: 0.9 };
    const shown = { hue: 0, energy: 0.9, yaw: 0 };
    let last = 0;
    let frame = 0;
    let prepared = false;

    function fit() {
      const ratio = Math.min(window.devicePixelRatio || 1, MAX_PIXEL_RATIO);
      const cssWidth = canvas.clientWidth;
      const cssHeight = canvas.clientHeight;
      const width = Math.round(cssWidth * ratio);
      const height = Math.round(cssHeight * ratio);
      if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
      }
      gl.viewport(0, 0, width, height);
      gl.uniformMatrix4fv(uniforms.uProjection, false, perspective(width / Math.max(height, 1)));
      gl.uniform1f(uniforms.uScale, ratio * (cssHeight / REFERENCE_HEIGHT));
    }

    function draw(now) {
      // The point cloud and the canvas's size (reading it lays the page out) are first needed
      // here. Made at the first frame rather than in start, they do not hold up the page's
      // script on its way to its first call; the first frame looks the same either way.
      if (!prepared) {
        gl.bufferData(gl.ARRAY_BUFFER, particles(), gl.STATIC_DRAW);
        fit();
        prepared = true;
      }
      const t = now / 1000;
      // A frame after a long pause (a hidden window) must not jump the eased values.
      const step = Math.min(LONGEST_STEP, Math.max(0, t - last));
      last = t;
      shown.hue += (wanted.hue - shown.hue) * Math.min(1, HUE_RATE * step);
      shown.energy += (wanted.energy - shown.energy) * Math.min(1, ENERGY_RATE * step);
      const sway = Math.sin(0.35 * t) * (0.35 - 0.2 * shown.hue);
      shown.yaw += (sway - shown.yaw) * Math.min(1, SWAY_RATE * step);
      const pitch = 0.05 * Math.sin(0.4 * t);

      gl.uniformMatrix4fv(uniforms.uView, false, view(shown.yaw, pitch));
      gl.uniform1f(uniforms.uTime, t);
      gl.uniform1f(uniforms.uEnergy, shown.energy);
      gl.uniform1f(uniforms.uHue, shown.hue);
      gl.clear(gl.COLOR_BUFFER_BIT);
      gl.drawArrays(gl.POINTS, 0, COUNT);
    }

    function loop(now) {
      draw(now);
      frame = requestAnimationFrame(loop);
    }

    function resume() {
      cancelAnimationFrame(frame);
      frame = 0;
      if (still) {
        shown.hue = wanted.hue;
        shown.energy = wanted.energy;
        draw(STILL_TIME);
      } else if (!document.hidden) {
        frame = requestAnimationFrame(loop);
      }
    }

    window.addEventListener('resize', () => {
      fit();
      resume();
    });
    document.addEventListener('visibilitychange', resume);
    resume();

    return {
      set(values) {
        Object.assign(wanted, values);
        if (still) resume();
      },
    };
  }

  return { start };
})();
