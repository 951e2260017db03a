import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { DEFAULT_CONFIG, PAPER, connectedStart, makeState, pageTester, quote } from '../lib/harness.mjs';

const bind = (key, quantity) => ({ key, action: 'market_buy', quantity, price_offset: null });
const BINDINGS = [bind('Shift+C', 1), bind('Shift+!', 2), bind('Alt+1', 3), bind('Ctrl+Alt+K', 4), bind('F5', 5), bind('Shift+ArrowUp', 6)];
const STATE = makeState({ current_account: PAPER, prices: { AAPL: quote('AAPL', 10, 10.1), ZERO: quote('ZERO', 0, 0, 7.5) } });

export default function keyboard(suite) {
  const it = pageTester(suite);

  async function connected(handlers = {}) {
    const p = await suite.open({ handlers: { ...connectedStart(STATE), get_hotkeys: () => BINDINGS, ...handlers } });
    await p.dismissSplash();
    await p.fill('#ob-symbol', 'AAPL');
    await p.blur();
    return p;
  }

  const sentQuantities = (p) => p.bridge.args('place_order').map((a) => a.quantity);

  describe('keyboard', () => {
    it('matches bindings by modifiers and the browser key name', async () => {
      const p = await connected();
      const cases = [
        ['Shift+C', 1],
        ['Shift+Digit1', 2],
        ['Alt+Digit1', 3],
        ['Control+Alt+k', 4],
        ['F5', 5],
        ['Shift+ArrowUp', 6],
        // Unbound chords and bare modifiers do nothing.
        ['Alt+Digit2', null],
        ['Shift', null],
        ['Control', null],
      ];
      for (const [key, quantity] of cases) {
        const before = sentQuantities(p).length;
        await p.press(key);
        assert.deepEqual(sentQuantities(p).slice(before), quantity === null ? [] : [quantity], key);
      }
    });

    it('sends one order for a bound chord held down', async () => {
      const p = await connected();
      await p.hold('Shift+C', 5);
      await p.hold('Alt+1', 5);
      assert.deepEqual(sentQuantities(p), [1, 3]);
    });

    it('acts once for a built-in key held down', async () => {
      const p = await connected();
      await p.emit('short-locate-destinations', ['ALPHA']);
      await p.hold('l', 4);
      assert.equal(await p.visible('#locate-pane'), true);
      await p.blur();
      for (const [key, cmd] of [['t', 'save_theme'], ['r', 'refresh'], ['d', 'disconnect']]) {
        await p.hold(key, 4);
        assert.equal(p.bridge.count(cmd), 1, key);
      }
    });

    it('runs the built-in keys only in the state they belong to', async () => {
      const p = await suite.open({ handlers: { get_hotkeys: () => [] } });
      await p.dismissSplash();
      await p.emit('short-locate-destinations', ['ALPHA']);
      for (const key of ['d', 'r', 'l', 'b', 's']) await p.press(key);
      assert.deepEqual([p.bridge.count('disconnect'), p.bridge.count('refresh')], [0, 0]);
      assert.equal(await p.visible('#locate-pane'), false);
      assert.notEqual(await p.focusedId(), 'ob-symbol');
      await p.press('c');
      assert.equal(p.bridge.count('connect'), 1);
      await p.emit('connection-status', { connected: true, account: 'A1', status: 'Connected' });
      await p.press('c');
      assert.equal(p.bridge.count('connect'), 1);
      await p.press('r');
      assert.equal(p.bridge.count('refresh'), 1);
    });

    it('b and s pick the side, fill the price from the quote and focus the symbol', async () => {
      const cases = [
        ['AAPL', 'b', 'BUY', '10.10'],
        ['AAPL', 's', 'SELL', '10.00'],
        ['ZERO', 'b', 'BUY', '7.50'],
        ['NOQ', 's', 'SELL', ''],
      ];
      const p = await connected();
      for (const [symbol, key, side, price] of cases) {
        await p.fill('#ob-symbol', symbol);
        await p.fill('#ob-price', '');
        await p.blur();
        await p.press(key);
        assert.equal(await p.hasClass(side === 'BUY' ? '#ob-buy' : '#ob-sell', 'active'), true);
        assert.equal(await p.hasClass(side === 'BUY' ? '#ob-sell' : '#ob-buy', 'active'), false);
        assert.equal(await p.value('#ob-price'), price, `${key} ${symbol}`);
        assert.equal(await p.focusedId(), 'ob-symbol');
        // While the symbol has the focus, letters are typed, not run.
        await p.press('d');
        assert.equal(p.bridge.count('disconnect'), 0);
        assert.equal(await p.value('#ob-symbol'), symbol + 'd');
      }
    });

    it('keeps Escape and Ctrl+W working from inputs and stops hotkeys behind the dialog', async () => {
      const p = await connected();
      await p.focus('#ob-symbol');
      await p.press('Shift+C');
      assert.equal(p.bridge.count('place_order'), 0);
      await p.press('Control+w');
      assert.equal(p.bridge.count('close_window'), 1);
      await p.press('Escape');
      assert.equal(await p.visible('#config-modal'), true);
      await p.blur();
      await p.press('Shift+C');
      await p.press('t');
      assert.deepEqual([p.bridge.count('place_order'), p.bridge.count('save_theme')], [0, 0]);
      await p.press('Escape');
      assert.equal(await p.visible('#config-modal'), false);
      await p.press('Shift+C');
      assert.deepEqual(sentQuantities(p), [1]);
    });

    it('lets a plain-letter binding take the place of the built-in key', async () => {
      const p = await suite.open({ handlers: { get_hotkeys: () => [bind('C', 9)], get_config: () => ({ ...DEFAULT_CONFIG }) } });
      await p.dismissSplash();
      await p.press('c');
      assert.equal(p.bridge.count('connect'), 0);
      assert.equal(await p.text('#ob-status'), 'Enter symbol first');
      // Shift+c is another chord, unbound here, and c's built-in connect does not run for it either.
      await p.press('Shift+C');
      assert.equal(p.bridge.count('connect'), 0);
    });

    it('reloads the bindings when the settings change them, keeping the old ones on failure', async () => {
      const p = await connected();
      p.bridge.handlers.get_hotkeys = () => [bind('Shift+C', 11)];
      await p.emit('hotkeys-updated', null);
      p.bridge.handlers.get_hotkeys = () => Promise.reject('config lock poisoned');
      await p.emit('hotkeys-updated', null);
      assert.ok(suite.console.some((m) => m.text.includes('Failed to load hotkeys:')));
      await p.press('Shift+C');
      await p.press('F5');
      assert.deepEqual(sentQuantities(p), [11]);
    });
  });
}
