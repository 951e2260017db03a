import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { PAPER, connectedStart, held, makeState, metrics, pageTester, position, quote } from '../lib/harness.mjs';

const quoteLine = (p) => p.$$eval('#ob-quote span', (ss) => ss.map((s) => [s.className, s.textContent]));
const badge = (p) => p.$eval('#ob-borrow', (b) => [b.textContent, b.className]);

export default function orderBar(suite) {
  const it = pageTester(suite);

  async function connected(handlers = {}, state = makeState({ current_account: PAPER })) {
    const p = await suite.open({ handlers: { ...connectedStart(state), ...handlers } });
    await p.dismissSplash();
    return p;
  }

  describe('order bar', () => {
    it('checks the order before SEND and sends what the bar holds', async () => {
      const p = await connected();
      const cases = [
        [{ symbol: '', qty: '1', price: '10' }, 'Enter symbol', null],
        [{ symbol: 'aapl', qty: '', price: '10' }, 'Enter quantity', null],
        [{ symbol: 'aapl', qty: '0', price: '10' }, 'Enter quantity', null],
        [{ symbol: 'aapl', qty: '1', price: '' }, 'Enter price', null],
        [{ symbol: 'aapl', qty: '1', price: '-1' }, 'Enter price', null],
        [{ symbol: ' aapl ', qty: '2.5', price: '187.30', side: '#ob-sell', tif: 'GTC' }, 'Order sent',
          { symbol: 'AAPL', side: 'SELL', orderType: 'LIMIT', quantity: 2.5, price: 187.3, tif: 'GTC' }],
        // A MARKET order goes without a price even when one is typed.
        [{ symbol: 'msft', qty: '3', price: '5', side: '#ob-buy', type: 'MARKET', tif: 'DAY' }, 'Order sent',
          { symbol: 'MSFT', side: 'BUY', orderType: 'MARKET', quantity: 3, price: null, tif: 'DAY' }],
      ];
      for (const [form, status, sent] of cases) {
        await p.selectOption('#ob-type', 'LIMIT');
        await p.fill('#ob-symbol', form.symbol);
        await p.fill('#ob-qty', form.qty);
        await p.fill('#ob-price', form.price);
        await p.selectOption('#ob-type', form.type ?? 'LIMIT');
        if (form.tif) await p.selectOption('#ob-tif', form.tif);
        if (form.side) await p.click(form.side);
        const before = p.bridge.count('place_order');
        await p.click('#ob-send');
        assert.equal(await p.text('#ob-status'), status, JSON.stringify(form));
        assert.deepEqual(p.bridge.args('place_order').slice(before), sent ? [sent] : []);
      }
      // A number field cannot hold letters: "abc" leaves it empty.
      await p.fill('#ob-qty', '');
      await p.page.keyboard.type('abc');
      await p.click('#ob-send');
      assert.equal(await p.text('#ob-status'), 'Enter quantity');
    });

    it('disables SEND while the order is on its way and shows a refusal', async () => {
      const placed = held();
      const p = await connected({ place_order: () => placed.reply });
      await p.fill('#ob-symbol', 'AAPL');
      await p.fill('#ob-price', '1');
      await p.click('#ob-send');
      assert.equal(await p.text('#ob-status'), 'Sending...');
      assert.equal(await p.isDisabled('#ob-send'), true);
      placed.reject('HTTP error: 400 insufficient buying power');
      await p.settle();
      assert.equal(await p.text('#ob-status'), 'Error: HTTP error: 400 insufficient buying power');
      assert.equal(await p.isDisabled('#ob-send'), false);
    });

    it('enables the price only for LIMIT orders', async () => {
      const p = await connected();
      const price = () => p.$eval('#ob-price', (n) => [n.disabled, getComputedStyle(n).opacity]);
      await p.selectOption('#ob-type', 'MARKET');
      assert.deepEqual(await price(), [true, '0.4']);
      await p.selectOption('#ob-type', 'LIMIT');
      assert.deepEqual(await price(), [false, '1']);
    });

    it('looks a symbol up once, 350 ms after the last keystroke, and at once on Enter', async () => {
      const p = await connected({ search_symbol: ({ query }) => ({ symbol: query.toUpperCase(), description: 'Apple Inc.' }) });
      await p.focus('#ob-symbol');
      await p.page.keyboard.type('aapl');
      await p.tick(349);
      assert.equal(p.bridge.count('search_symbol'), 0);
      await p.tick(1);
      assert.deepEqual(p.bridge.args('search_symbol'), [{ query: 'aapl' }]);
      assert.deepEqual(p.bridge.args('subscribe_quotes'), [{ symbols: ['AAPL'] }]);
      assert.equal(await p.text('#ob-symbol-name'), 'Apple Inc.');

      await p.fill('#ob-symbol', 'msft');
      await p.press('Enter');
      assert.equal(p.bridge.count('search_symbol'), 2);
      await p.tick(350);
      assert.deepEqual(p.bridge.args('search_symbol').slice(1), [{ query: 'msft' }, { query: 'msft' }]);
    });

    it('shows the looked-up name, borrow badge and quote', async () => {
      const prices = { AAPL: quote('AAPL', 10, 10.1), LST: quote('LST', null, null, 9.5), NOQ: quote('NOQ', null, null, null) };
      const replies = {
        AAPL: { symbol: 'AAPL', description: 'Apple Inc.', borrow_status: 'ETB' },
        LST: { symbol: 'LST', description: '', borrow_status: 'HTB' },
        NOQ: { symbol: '', description: '' },
      };
      const p = await connected({ search_symbol: ({ query }) => replies[query] }, makeState({ prices }));
      const cases = [
        ['AAPL', 'Apple Inc.', ['ETB', 'etb'], [['bid', '10.00'], ['sep', ' / '], ['ask', '10.10']]],
        ['LST', 'LST', ['HTB', 'htb'], [['last', 'Last: 9.50']]],
        // A hit without a symbol is shown under the query; no quote, no badge.
        ['NOQ', 'NOQ', ['', ''], []],
      ];
      for (const [query, name, borrow, line] of cases) {
        await p.fill('#ob-symbol', query);
        await p.press('Enter');
        assert.equal(await p.text('#ob-symbol-name'), name, query);
        assert.deepEqual(await badge(p), borrow, query);
        assert.deepEqual(await quoteLine(p), line, query);
      }
      assert.deepEqual(p.bridge.args('subscribe_quotes').map((a) => a.symbols[0]), ['AAPL', 'LST', 'NOQ']);
    });

    it('keeps quote and badge current from snapshots for the symbol in the bar', async () => {
      const p = await connected({ search_symbol: () => ({ symbol: 'AAPL', description: 'Apple Inc.' }) });
      await p.fill('#ob-symbol', 'aapl');
      await p.press('Enter');
      const instrument = (fields) => ({ id: '1', symbol: 'AAPL', additionalFields: fields });
      const cases = [
        [{ VELOCITY_EASY_TO_BORROW: 'true' }, ['ETB', 'etb']],
        [{ VISION_EASY_TO_BORROW: 'false' }, ['HTB', 'htb']],
        [{ VISION_EASY_TO_BORROW: 'true' }, ['ETB', 'etb']],
        // The lookup's rule: the first key that holds EASY_TO_BORROW anywhere decides.
        [{ EASY_TO_BORROW: 'true' }, ['ETB', 'etb']],
        [{ SHORTABLE: 'true', IS_EASY_TO_BORROW_FLAG: 'TRUE' }, ['HTB', 'htb']],
        [{ EASY_TO_BORROW_A: 'true', EASY_TO_BORROW_B: 'false' }, ['ETB', 'etb']],
        // Fields that say nothing of borrowing leave the badge as it was.
        [{ easy_to_borrow: 'false', MARGINABLE: 'false' }, ['ETB', 'etb']],
      ];
      for (const [fields, borrow] of cases) {
        await p.emit('state-update', { state: makeState({ instruments: [instrument(fields)], prices: { AAPL: quote('AAPL', 1, 2, 1.5) } }) });
        assert.deepEqual(await badge(p), borrow);
      }
      assert.deepEqual(await quoteLine(p), [['bid', '1.00'], ['sep', ' / '], ['ask', '2.00'], ['last', 'Last: 1.50']]);
    });

    it('never shows a quote or badge of another symbol', async () => {
      const prices = { AAPL: quote('AAPL', 10, 10.1) };
      const hit = { symbol: 'AAPL', description: 'Apple Inc.', borrow_status: 'ETB' };
      const shown = async (p) => [await p.text('#ob-symbol-name'), ...(await badge(p)), (await quoteLine(p)).length];
      const cases = [
        ['the symbol changes', async (p) => p.fill('#ob-symbol', 'MSF')],
        ['the lookup misses', async (p) => {
          p.bridge.handlers.search_symbol = () => null;
          await p.press('Enter');
        }],
        ['the lookup fails', async (p) => {
          p.bridge.handlers.search_symbol = () => Promise.reject('Not connected');
          await p.press('Enter');
        }],
      ];
      const p = await connected({}, makeState({ prices }));
      for (const [name, act] of cases) {
        p.bridge.handlers.search_symbol = () => hit;
        await p.fill('#ob-symbol', 'AAPL');
        await p.press('Enter');
        assert.deepEqual(await shown(p), ['Apple Inc.', 'ETB', 'etb', 3]);
        await act(p);
        assert.deepEqual(await shown(p), ['', '', '', 0], name);
      }
    });

    it('drops a lookup reply for an older query', async () => {
      const first = held();
      const p = await connected({ search_symbol: ({ query }) => (query === 'AAPL' ? first.reply : { symbol: 'MSFT', description: 'Microsoft' }) });
      await p.fill('#ob-symbol', 'AAPL');
      await p.press('Enter');
      await p.fill('#ob-symbol', 'MSFT');
      await p.press('Enter');
      first.resolve({ symbol: 'AAPL', description: 'Apple Inc.', borrow_status: 'HTB' });
      await p.settle();
      assert.equal(await p.text('#ob-symbol-name'), 'Microsoft');
      assert.deepEqual(await badge(p), ['', '']);
      assert.deepEqual(p.bridge.args('subscribe_quotes'), [{ symbols: ['MSFT'] }]);
    });
  });

  describe('hotkey actions', () => {
    const base = makeState({
      current_account: PAPER,
      metrics: metrics({ stockBuyingPower: 1000 }),
      positions: [position('AAPL', 10), position('TSLA', -5)],
      prices: { AAPL: quote('AAPL', 10, 10.1), LAST: quote('LAST', 0, null, 20), BIG: quote('BIG', 333, 333.33) },
    });
    const bind = (key, action, quantity = null, price_offset = null) => ({ key, action, quantity, price_offset });
    const bindings = [
      bind('Shift+!', 'limit_buy', 1),
      bind('Shift+@', 'limit_sell', 2),
      bind('Alt+1', 'limit_buy', 3, 0.05),
      bind('Alt+2', 'limit_sell', 4, 0.05),
      bind('Shift+B', 'limit_buy'),
      bind('Shift+M', 'market_buy', 7),
      bind('Shift+N', 'market_sell'),
      bind('Shift+C', 'close_half'),
      bind('Shift+X', 'close_position', null, 0.05),
      bind('Shift+H', 'fill_half_bp'),
      bind('Shift+F', 'fill_full_bp'),
      bind('Shift+U', 'launch_rockets'),
    ];

    const order = (symbol, side, orderType, quantity, price) => ({ symbol, side, orderType, quantity, price, tif: 'DAY' });
    // [symbol, bar quantity, key, status, command, arguments]
    const cases = [
      ['AAPL', '1', 'Shift+!', 'Bought 1 AAPL @ 10.00', 'place_order', order('AAPL', 'BUY', 'LIMIT', 1, 10)],
      ['AAPL', '1', 'Shift+@', 'Sold 2 AAPL @ 10.10', 'place_order', order('AAPL', 'SELL', 'LIMIT', 2, 10.1)],
      ['AAPL', '1', 'Alt+1', 'Bought 3 AAPL @ 10.05', 'place_order', order('AAPL', 'BUY', 'LIMIT', 3, 10.05)],
      ['AAPL', '1', 'Alt+2', 'Sold 4 AAPL @ 10.05', 'place_order', order('AAPL', 'SELL', 'LIMIT', 4, 10.05)],
      // Without a binding quantity the bar's quantity is used; a zero bid falls back to the last price.
      ['LAST', '6', 'Shift+B', 'Bought 6 LAST @ 20.00', 'place_order', order('LAST', 'BUY', 'LIMIT', 6, 20)],
      ['LAST', '0', 'Shift+B', 'No quantity', null, null],
      ['NOQ', '1', 'Shift+!', 'No price data', null, null],
      ['AAPL', '1', 'Shift+M', 'Bought 7 AAPL', 'place_order', order('AAPL', 'BUY', 'MARKET', 7, null)],
      ['AAPL', '8', 'Shift+N', 'Sold 8 AAPL', 'place_order', order('AAPL', 'SELL', 'MARKET', 8, null)],
      ['NOQ', '1', 'Shift+C', 'Closed half NOQ', 'close_symbol_position', { symbol: 'NOQ', fraction: 0.5, price: null }],
      // A long is priced as a sell (ask minus offset), a short as a buy (bid plus offset).
      ['AAPL', '1', 'Shift+X', 'Closed AAPL', 'close_symbol_position', { symbol: 'AAPL', fraction: 1, price: 10.05 }],
      ['TSLA', '1', 'Shift+X', 'Closed TSLA', 'close_symbol_position', { symbol: 'TSLA', fraction: 1, price: null }],
      ['BIG', '1', 'Shift+F', '100% BP = 3 shares @ $333.33', null, null],
      ['BIG', '1', 'Shift+H', '50% BP = 1 shares @ $333.33', null, null],
      ['NOQ', '1', 'Shift+F', 'No price data', null, null],
      ['AAPL', '1', 'Shift+U', 'Unknown action: launch_rockets', null, null],
      ['', '1', 'Shift+!', 'Enter symbol first', null, null],
    ];

    it('run on the bar symbol with prices from the cached quote', async () => {
      const p = await connected({ get_hotkeys: () => bindings }, base);
      for (const [symbol, qty, key, status, cmd, args] of cases) {
        await p.fill('#ob-symbol', symbol);
        await p.fill('#ob-qty', qty);
        await p.blur();
        const before = p.bridge.calls.length;
        await p.press(key);
        const sent = p.bridge.calls.slice(before).filter((c) => c.cmd !== 'search_symbol');
        assert.equal(await p.text('#ob-status'), status, `${key} on ${symbol}`);
        assert.deepEqual(sent, cmd ? [{ cmd, args }] : [], `${key} on ${symbol}`);
      }
      assert.equal(await p.value('#ob-qty'), '1');
    });

    it('say what they are doing and what failed', async () => {
      const placed = held();
      const p = await connected({ get_hotkeys: () => bindings, place_order: () => placed.reply, close_symbol_position: () => Promise.reject('No position found for NOQ') }, base);
      await p.fill('#ob-symbol', 'AAPL');
      await p.blur();
      await p.press('Alt+1');
      assert.equal(await p.text('#ob-status'), 'Buying 3 AAPL @ 10.05...');
      placed.reject('HTTP error: 422 market closed');
      await p.settle();
      assert.equal(await p.text('#ob-status'), 'Error: HTTP error: 422 market closed');
      await p.fill('#ob-symbol', 'NOQ');
      await p.blur();
      await p.press('Shift+X');
      assert.equal(await p.text('#ob-status'), 'Error: No position found for NOQ');
    });

    it('size from half or all of the buying power', async () => {
      const cases = [
        [10000, quote('X', 16, 16.02), 'Shift+H', '312', '50% BP = 312 shares @ $16.02'],
        [1000, quote('X', 333, 333.33), 'Shift+F', '3', '100% BP = 3 shares @ $333.33'],
        [1000, quote('X', 0, 0, 12.5), 'Shift+F', '80', '100% BP = 80 shares @ $12.50'],
        [100, quote('X', 333, 333.33), 'Shift+F', '1', 'Qty too small'],
        [0, quote('X', 1, 2), 'Shift+F', '1', 'No buying power data'],
      ];
      const p = await connected({ get_hotkeys: () => bindings }, makeState());
      await p.fill('#ob-symbol', 'X');
      for (const [bp, q, key, qty, status] of cases) {
        await p.emit('state-update', { state: makeState({ metrics: metrics({ stockBuyingPower: bp }), prices: { X: q } }) });
        await p.fill('#ob-qty', '1');
        await p.blur();
        await p.press(key);
        assert.deepEqual([await p.value('#ob-qty'), await p.text('#ob-status')], [qty, status], `${bp} ${key}`);
      }
    });

    it('keep the buying power of the last snapshot that had metrics', async () => {
      const p = await connected({ get_hotkeys: () => bindings }, base);
      await p.emit('state-update', { state: { ...base, metrics: null } });
      assert.equal(await p.text('#m-bp'), '--');
      await p.fill('#ob-symbol', 'BIG');
      await p.blur();
      await p.press('Shift+F');
      assert.equal(await p.text('#ob-status'), '100% BP = 3 shares @ $333.33');
    });

    it('need a connection', async () => {
      const p = await suite.open({ handlers: { get_hotkeys: () => bindings } });
      await p.dismissSplash();
      await p.page.evaluate(() => document.getElementById('order-bar').classList.remove('hidden'));
      await p.fill('#ob-symbol', 'AAPL');
      await p.blur();
      await p.press('Shift+!');
      assert.equal(await p.text('#ob-status'), 'Not connected');
      assert.equal(p.bridge.count('place_order'), 0);
    });
  });
}
