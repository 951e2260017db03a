import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import { FRONTEND_DIR } from '../lib/server.mjs';

// The window host's bridge script itself (gui/src/bridge.js), on a blank page in a context of its
// own (real timers) with a recording stand-in for the native message handler.
const BRIDGE = readFileSync(`${FRONTEND_DIR}../gui/src/bridge.js`, 'utf8');
const MiB = 1 << 20;

export default function bridge(suite) {
  describe('bridge script', () => {
    test('refuses a call too large for the program to read instead of leaving it unanswered', async () => {
      const context = await suite.browser.newContext();
      const page = await context.newPage();
      try {
        await page.evaluate(() => {
          window.__posted = [];
          window.webkit = { messageHandlers: { quillmar: { postMessage: (text) => window.__posted.push(text) } } };
        });
        await page.evaluate(BRIDGE);
        // Each call's text: [what it holds, repeated so often]; the program reads at most 1 MiB of UTF-8.
        const cases = [
          ['x', MiB - 200, 'posted'],
          ['x', MiB, 'refused'],
          ['\u00e9', 400_000, 'posted'],
          ['\u00e9', 600_000, 'refused'],
          ['\u{1f600}', 300_000, 'refused'],
          ['\u20ac', 360_000, 'refused'],
        ];
        const outcomes = await page.evaluate(async (calls) => {
          const out = [];
          for (const [unit, times] of calls) {
            const before = window.__posted.length;
            const call = window.__QUILLMAR__.invoke('save_theme', { theme: unit.repeat(times) });
            const settled = await Promise.race([
              call.then(() => 'resolved', (error) => `rejected: ${error}`),
              new Promise((r) => setTimeout(() => r('pending'), 50)),
            ]);
            const posted = window.__posted.length - before;
            if (posted === 1) {
              // Answer it, as the program does, so the call settles.
              const { id } = JSON.parse(window.__posted[window.__posted.length - 1]);
              window.__QUILLMAR_RECEIVE__({ 0: JSON.stringify({ kind: 'reply', id, ok: true, value: null }) });
              out.push([posted, settled, await call]);
            } else {
              out.push([posted, settled]);
            }
          }
          return out;
        }, cases);
        const refused = [0, 'rejected: Invalid invoke: message larger than 1 MiB'];
        assert.deepEqual(
          outcomes,
          cases.map(([, , want]) => (want === 'posted' ? [1, 'pending', null] : refused)),
        );
      } finally {
        await context.close();
      }
    });
  });
}
