// Serves the page's files (index.html, styles.css and its script modules) on 127.0.0.1 with the
// Content-Security-Policy the window host sends: the fixed policy plus the SHA-256 of the page's one
// inline script, computed from index.html as the host's build step does. Paths under /no-csp/ serve
// the same files without it.
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { fileURLToPath } from 'node:url';

export const FRONTEND_DIR = fileURLToPath(new URL('../../', import.meta.url));

// The page's script modules: main.js and every other .js file beside it, as the window host
// embeds them.
export const SCRIPT_FILES = readdirSync(FRONTEND_DIR).filter((name) => name.endsWith('.js')).sort();

// Module scripts run only when served with a JavaScript type.
const TYPES = {
  'index.html': 'text/html; charset=utf-8',
  'styles.css': 'text/css; charset=utf-8',
  ...Object.fromEntries(SCRIPT_FILES.map((name) => [name, 'text/javascript; charset=utf-8'])),
};

// The text of every <script> element without attributes: the page's inline scripts.
export function inlineScripts(html) {
  return [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
}

export function contentSecurityPolicy(html) {
  const scripts = inlineScripts(html);
  if (scripts.length !== 1) throw new Error(`index.html must hold exactly one inline script, found ${scripts.length}`);
  const hash = createHash('sha256').update(scripts[0], 'utf8').digest('base64');
  return `default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-${hash}';`;
}

export async function startServer() {
  const files = {};
  for (const name of Object.keys(TYPES)) files[name] = readFileSync(FRONTEND_DIR + name);
  const csp = contentSecurityPolicy(files['index.html'].toString('utf8'));
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let path = url.pathname;
    const withCsp = !path.startsWith('/no-csp/');
    if (!withCsp) path = path.slice('/no-csp'.length);
    const name = path === '/' ? 'index.html' : path.slice(1);
    if (!Object.hasOwn(files, name)) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
      return;
    }
    const headers = { 'content-type': TYPES[name], 'cache-control': 'no-store' };
    if (withCsp) headers['content-security-policy'] = csp;
    res.writeHead(200, headers);
    res.end(files[name]);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    noCspUrl: `http://127.0.0.1:${port}/no-csp/`,
    csp,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
