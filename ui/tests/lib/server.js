'use strict';

// Serves the page's files on loopback the way the program's shell does: only the page files the
// build embeds, every other path answered with the document, and the document carrying the
// built-in content security policy with the hashes of the scripts added to "script-src".

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const UI_DIR = path.resolve(__dirname, '..', '..');
const INSTALLER_DIR = path.resolve(UI_DIR, '..', 'apps', 'installer');
const POLICY_FILE = path.join(INSTALLER_DIR, 'security_policy.txt');
// The build embeds the files this list names, so the tests serve those and no others.
const PAGE_FILES_LIST = path.join(INSTALLER_DIR, 'page_files.txt');

// The paths the page's files are served at, in the list's order.
const PAGE_FILES = fs
  .readFileSync(PAGE_FILES_LIST, 'utf8')
  .split('\n')
  .filter((line) => line !== '' && !line.startsWith('#'))
  .map((file) => `/${file}`);
// The scripts in the order the build hashes them for "script-src".
const SCRIPT_FILES = PAGE_FILES.filter((file) => file.endsWith('.js'));

const CONTENT_TYPES = new Map([
  ['.html', 'text/html'],
  ['.js', 'text/javascript'],
  ['.css', 'text/css'],
  ['.woff2', 'application/font-woff'],
  ['.txt', 'text/plain'],
]);

// A page file of a kind not named above stops the tests rather than being served as something.
const ASSETS = new Map(
  PAGE_FILES.map((file) => {
    const type = CONTENT_TYPES.get(path.extname(file));
    if (type === undefined) throw new Error(`${PAGE_FILES_LIST}: no content type for ${file}`);
    return [file, type];
  }),
);

function scriptHash(file) {
  const digest = crypto.createHash('sha256').update(fs.readFileSync(path.join(UI_DIR, file))).digest('base64');
  return `'sha256-${digest}'`;
}

function contentSecurityPolicy() {
  const policy = fs.readFileSync(POLICY_FILE, 'utf8').trim();
  const hashes = SCRIPT_FILES.map(scriptHash);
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

module.exports = {
  UI_DIR,
  POLICY_FILE,
  PAGE_FILES,
  SCRIPT_FILES,
  contentSecurityPolicy,
  scriptHash,
  startPageServer,
  startForeignServer,
};
