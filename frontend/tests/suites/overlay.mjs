import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { pageTester } from '../lib/harness.mjs';

const splashRows = (p, column) =>
  p.$$eval(`${column} .splash-row`, (rows) => rows.map((r) => [...r.children].map((c) => c.textContent)));
const overlay = async (p) => [await p.visible('#hotkey-splash'), await p.hasClass('#hotkey-splash', 'fade-out')];

export default function overlayTests(suite) {
  const it = pageTester(suite);

  describe('hotkey overlay', () => {
    it('lists the page keys and the configured bindings', async () => {
      const bindings = [
        { key: 'Shift+!', action: 'limit_buy', quantity: 1, price_offset: null },
        { key: 'Alt+2', action: 'limit_sell', quantity: 2, price_offset: 0.05 },
        { key: 'Shift+C', action: 'close_half', quantity: null, price_offset: null },
        { key: 'Shift+H', action: 'fill_half_bp', quantity: 0, price_offset: null },
        { key: 'F9', action: 'flatten_all', quantity: 3, price_offset: null },
        // Names an object has from its prototype are no labels.
        { key: 'F10', action: 'toString', quantity: 1, price_offset: null },
        { key: 'F11', action: 'constructor', quantity: null, price_offset: null },
        { key: 'F12', action: '__proto__', quantity: null, price_offset: null },
      ];
      const p = await suite.open({ handlers: { get_hotkeys: () => bindings } });
      assert.deepEqual(await splashRows(p, '#splash-app-keys'), [
        ['Esc', 'Config'], ['c', 'Connect'], ['d', 'Disconnect'], ['b', 'Buy mode'], ['s', 'Sell mode'],
        ['l', 'Locate pane'], ['r', 'Refresh'], ['t', 'Cycle theme'], ['?', 'This screen'],
      ]);
      assert.deepEqual(await splashRows(p, '#splash-trade-keys'), [
        ['Shift+!', 'Limit Buy (1)'], ['Alt+2', 'Limit Sell (2)'], ['Shift+C', 'Close Half'],
        ['Shift+H', '50% Buying Power'], ['F9', 'flatten_all (3)'],
        ['F10', 'toString (1)'], ['F11', 'constructor'], ['F12', '__proto__'],
      ]);
      const empty = await suite.open();
      assert.deepEqual(await splashRows(empty, '#splash-trade-keys'), [['', 'No hotkeys configured']]);
    });

    it('closes on the first key after 50 ms, and that key does nothing else', async () => {
      const p = await suite.open();
      await p.tick(49);
      await p.press('c');
      assert.deepEqual(await overlay(p), [true, false]);
      await p.tick(1);
      await p.press('c');
      assert.deepEqual(await overlay(p), [true, true]);
      assert.equal(p.bridge.count('connect'), 0);
      await p.tick(300);
      assert.deepEqual(await overlay(p), [false, false]);
      await p.press('c');
      assert.equal(p.bridge.count('connect'), 1);
    });

    it('closes by itself after 4 seconds and shows again on ?', async () => {
      const p = await suite.open();
      await p.tick(3999);
      assert.deepEqual(await overlay(p), [true, false]);
      await p.tick(1);
      assert.deepEqual(await overlay(p), [true, true]);
      await p.tick(300);
      assert.deepEqual(await overlay(p), [false, false]);
      // Its key listener went with it: the next key is the page's.
      await p.press('t');
      assert.equal(p.bridge.count('save_theme'), 1);
      await p.press('?');
      await p.tick(3999);
      assert.deepEqual(await overlay(p), [true, false]);
      await p.tick(301);
      assert.deepEqual(await overlay(p), [false, false]);
    });

    it('survives ? pressed while the last one is still fading out', async () => {
      const p = await suite.open();
      await p.tick(50);
      await p.press('x');
      await p.tick(100);
      await p.press('?');
      await p.tick(400);
      assert.deepEqual(await overlay(p), [true, false]);
      await p.press('x');
      await p.tick(300);
      assert.deepEqual(await overlay(p), [false, false]);
      await p.press('t');
      assert.equal(p.bridge.count('save_theme'), 1);
    });
  });
}
