'use strict';

// Serves the page's files on loopback the way the program's shell does: only the six page
// files, every other path answered with the document, and the document carrying the built-in
// content security policy with the hashes of the two scripts added to "script-src".

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const UI_DIR = path.resolve(__dirname, '..', '..');
const POLICY_FILE = path.resolve(UI_DIR, '..', 'apps', 'installer', 'security_policy.txt');

const ASSETS = new Map([
  ['/index.html', 'text/html'],
  ['/installer.js', 'text/javascript'],
  ['/star.js', 'text/javascript'],
  ['/installer.css', 'text/css'],
  ['/fonts/geist-latin-wght-normal.woff2', 'application/font-woff'],
  ['/fonts/OFL.txt', 'text/plain'],
]);

function scriptHash(file) {
  const digest = crypto.createHash('sha256').update(fs.readFileSync(path.join(UI_DIR, file))).digest('base64');
  return `'sha256-${digest}'`;
}

function contentSecurityPolicy() {
  const policy = fs.readFileSync(POLICY_FILE, 'utf8').trim();
  const hashes = [scriptHash('installer.js'), scriptHash('star.js')];
  return policy
    .split('; ')
    .map((directive) => (directive.split(' ')[0] === 'script-src' ? [directive, ...hashes].join(' ') : directive))
    .join('; ');
}

function assetFor(url) {
  let pathname = url.split(/[?#]/, 1)[0];
  if (pathname.endsWith('/')) pathname = pathname.slice(0, -1);
  try {
    pathname = decodeURIComponent(pathname);
  } catch {
    return '/index.html';
  }
  if (!pathname.startsWith('/')) pathname = `/${pathname}`;
  for (const candidate of [pathname, `${pathname}.html`, `${pathname}/index.html`]) {
    if (ASSETS.has(candidate)) return candidate;
  }
  return '/index.html';
}

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`));
  });
}

function closer(server) {
  return () => new Promise((resolve) => {
    server.closeAllConnections();
    server.close(() => resolve());
  });
}

async function startPageServer() {
  const policy = contentSecurityPolicy();
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push(request.url);
    const asset = assetFor(request.url);
    const headers = { 'Content-Type': ASSETS.get(asset), 'Cache-Control': 'no-store' };
    if (asset.endsWith('.html')) headers['Content-Security-Policy'] = policy;
    response.writeHead(200, headers);
    response.end(fs.readFileSync(path.join(UI_DIR, asset)));
  });
  const url = await listen(server);
  return { url, policy, requests, close: closer(server) };
}

// A second loopback origin: anything the page loads or fetches from here breaks the policy.
async function startForeignServer() {
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push(request.url);
    if (request.url.startsWith('/foreign.js')) {
      response.writeHead(200, { 'Content-Type': 'text/javascript', 'Access-Control-Allow-Origin': '*' });
      response.end('window.foreignScriptRan = true;');
      return;
    }
    response.writeHead(200, { 'Content-Type': 'text/plain', 'Access-Control-Allow-Origin': '*' });
    response.end('reached');
  });
  const url = await listen(server);
  return { url, requests, close: closer(server) };
}

module.exports = { UI_DIR, POLICY_FILE, contentSecurityPolicy, scriptHash, startPageServer, startForeignServer };
