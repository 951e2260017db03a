import assert from 'node:assert/strict';
import { describe } from 'node:test';
import {
  DEFAULT_CONFIG,
  PAPER,
  connectedStart,
  fill,
  held,
  makeState,
  metrics,
  order,
  pageTester,
  position,
  quote,
} from '../lib/harness.mjs';

const LIVE = { ...PAPER, id: 'A2', accountCode: 'LIVE2', paperMoney: false, tradeAssetTypes: [] };

export default function state(suite) {
  const it = pageTester(suite);

  describe('start, connection and snapshots', () => {
    it('restores the connected look and the tables from get_state at start', async () => {
      const s = makeState({
        current_account: PAPER,
        accounts: [PAPER, LIVE],
        metrics: metrics({ equity: 25000, stockBuyingPower: 100000, initialMargin: 1234.5, openPl: -12.345, dayClosedPl: 7 }),
        positions: [position('AAPL', 100, { cost: 18730, costBasis: 187.3 })],
        orders: [order({ orderChainId: 'c1', transactionTime: '2026-03-02T14:00:00Z' })],
      });
      const p = await suite.open({ handlers: { ...connectedStart(s), get_config: () => ({ ...DEFAULT_CONFIG, broker_type: 'ibkr' }) } });
      assert.equal(await p.text('#status-text'), 'IBKR');
      assert.ok(await p.hasClass('#status-dot', 'connected'));
      assert.equal(await p.text('#connect-btn'), 'Disconnect');
      assert.equal(await p.visible('#order-bar'), true);
      assert.equal(await p.visible('#account-select'), true);
      assert.deepEqual(
        await Promise.all(['m-equity', 'm-bp', 'm-openpl', 'm-dayrpl', 'm-margin'].map((id) => p.text(`#${id}`))),
        ['25000.00', '100000.00', '-12.35', '7.00', '1234.50'],
      );
      assert.ok(await p.hasClass('#m-openpl', 'negative'));
      assert.ok(await p.hasClass('#m-dayrpl', 'positive'));
      assert.deepEqual(await p.rows('#positions-body'), [['AAPL', '100.0', '18730.00', '187.30', 'Close']]);
      assert.equal((await p.rows('#orders-body')).length, 1);
      assert.equal(await p.text('#account-desc'), 'PAPER1 · Paper · STOCK/OPTION · USD');
      assert.deepEqual(
        await p.$$eval('#account-select option', (os) => os.map((o) => [o.value, o.textContent])),
        [['A1', 'A1 · PAPER1 · Paper'], ['A2', 'A2 · LIVE2 · Live']],
      );
      // The time stamp is not set from get_state.
      await p.tick(2000);
      assert.equal(await p.text('#last-update'), '--');
    });

    it('connects with c: the label from the settings, one connect, then the destinations', async () => {
      const connect = held();
      const p = await suite.open({
        handlers: {
          get_config: () => ({ ...DEFAULT_CONFIG, broker_type: 'ibkr' }),
          connect: () => connect.reply,
          get_short_locate_destinations: () => ['ALPHA_SHORT_LOCATE'],
        },
      });
      await p.dismissSplash();
      await p.press('c');
      assert.equal(await p.text('#status-text'), 'Connecting to IBKR…');
      assert.equal(await p.isDisabled('#connect-btn'), true);
      // While the connect is pending neither the key, its auto-repeat nor the button starts another.
      await p.press('c');
      await p.hold('c');
      await p.$eval('#connect-btn', (b) => b.click());
      await p.settle();
      assert.equal(p.bridge.count('connect'), 1);
      assert.equal(p.bridge.count('get_config'), 2);

      await p.emit('connection-status', { connected: true, account: 'A1', status: 'Connected' });
      assert.equal(await p.text('#status-text'), 'IBKR');
      assert.equal(await p.text('#connect-btn'), 'Disconnect');
      assert.equal(await p.isDisabled('#connect-btn'), false);
      assert.equal(p.bridge.count('get_short_locate_destinations'), 0);
      connect.resolve(null);
      await p.settle();
      assert.equal(p.bridge.count('get_short_locate_destinations'), 1);
      assert.equal(await p.visible('#locate-toggle'), true);
    });

    it('shows a failed connect and lets the trader try again', async () => {
      let configCalls = 0;
      const cases = [
        [{ connect: () => Promise.reject('Connection failed: login failed: bad password') }, 'Error: Connection failed: login failed: bad password', 2],
        // get_config answers at start, then fails when the connect asks for the broker kind.
        [{ get_config: () => (++configCalls === 1 ? { ...DEFAULT_CONFIG } : Promise.reject('config unreadable')) }, 'Error: config unreadable', 0],
      ];
      for (const [handlers, status, connects] of cases) {
        const p = await suite.open({ handlers });
        await p.dismissSplash();
        await p.click('#connect-btn');
        assert.equal(await p.text('#status-text'), status);
        assert.equal(await p.isDisabled('#connect-btn'), false);
        await p.press('c');
        assert.equal(p.bridge.count('connect'), connects);
      }
    });

    it('resets everything the connection showed when it ends', async () => {
      const s = makeState({
        current_account: PAPER,
        accounts: [PAPER],
        metrics: metrics({ equity: 1, openPl: -1, dayClosedPl: -2 }),
        positions: [position('AAPL', 5)],
        orders: [order({ orderChainId: 'c1' })],
        short_locate_requests: [],
      });
      const p = await suite.open({ handlers: { ...connectedStart(s), get_short_locate_destinations: () => ['ALPHA_SHORT_LOCATE'] } });
      await p.dismissSplash();
      await p.emit('short-locate-destinations', ['ALPHA_SHORT_LOCATE']);
      await p.emit('short-locate-update', { id: 'L1', symbol: 'GME', requestedQuantity: 10, destination: 'ALPHA_SHORT_LOCATE', status: 'PENDING', quote: null, createdAt: null });
      await p.emit('state-update', { state: s });
      await p.$eval('#ob-status', (n) => (n.textContent = 'Order sent'));
      assert.equal(await p.visible('#locate-pane'), true);

      await p.press('d');
      assert.deepEqual(p.bridge.args('disconnect'), [{}]);
      await p.emit('connection-status', { connected: false, account: null, status: 'Disconnected' });
      assert.equal(await p.text('#status-text'), 'Disconnected');
      assert.equal(await p.text('#connect-btn'), 'Connect');
      assert.equal(await p.visible('#order-bar'), false);
      assert.equal(await p.visible('#account-select'), false);
      assert.equal(await p.$eval('#account-select', (s) => [s.options.length, s.dataset.ids ?? null].join()), '0,');
      assert.equal(await p.text('#account-desc'), '');
      assert.equal(await p.text('#ob-status'), '');
      for (const id of ['m-equity', 'm-openpl', 'm-dayrpl']) assert.equal(await p.text(`#${id}`), '--');
      assert.equal(await p.$eval('#m-dayrpl', (n) => n.className), 'metric-value');
      assert.deepEqual([await p.rows('#positions-body'), await p.rows('#orders-body')], [[], []]);
      assert.deepEqual([await p.text('#pos-count'), await p.text('#ord-count')], ['0', '0']);
      assert.equal(await p.visible('#positions-empty'), true);
      assert.equal(await p.visible('#orders-empty'), true);
      assert.equal(await p.visible('#locate-toggle'), false);
      assert.equal(await p.visible('#locate-pane'), false);
      assert.deepEqual(await p.rows('#locate-body'), []);
      assert.equal(await p.text('#last-update'), '--');
    });

    it('draws the metrics bar', async () => {
      const cases = [
        [metrics({ equity: 10, stockBuyingPower: 20, openPl: 3, dayClosedPl: -4, initialMargin: 5 }), ['10.00', '20.00', '3.00', '-4.00', '5.00'], 'positive', 'negative'],
        // Absent equity, buying power and margin show "--"; absent P&L figures count as 0.
        [metrics(), ['--', '--', '0.00', '0.00', '--'], 'positive', 'positive'],
        [null, ['--', '--', '--', '--', '--'], null, null],
      ];
      const p = await suite.open({ handlers: connectedStart(makeState()) });
      for (const [m, texts, openClass, dayClass] of cases) {
        await p.emit('state-update', { state: makeState({ metrics: m }) });
        assert.deepEqual(await Promise.all(['m-equity', 'm-bp', 'm-openpl', 'm-dayrpl', 'm-margin'].map((id) => p.text(`#${id}`))), texts);
        const cls = await p.$eval('#m-openpl', (n) => (n.classList.contains('positive') ? 'positive' : n.classList.contains('negative') ? 'negative' : null));
        const day = await p.$eval('#m-dayrpl', (n) => (n.classList.contains('positive') ? 'positive' : n.classList.contains('negative') ? 'negative' : null));
        assert.deepEqual([cls, day], [openClass, dayClass]);
      }
    });

    it('draws positions with their Close buttons', async () => {
      const p = await suite.open({ handlers: connectedStart(makeState()) });
      await p.emit('state-update', {
        state: makeState({
          positions: [
            position('AAPL', 0),
            position(null, -30, { positionKey: { instrumentId: '9', positionCode: 'TSLA' }, cost: -5000.123, costBasis: 166.67 }),
            position(null, 2, { positionKey: null, quantity: 2.25 }),
            position('MSFT', null),
          ],
        }),
      });
      assert.deepEqual(await p.rows('#positions-body'), [
        ['AAPL', '0.0', '--', '--', ''],
        ['TSLA', '-30.0', '-5000.12', '166.67', 'Close'],
        ['?', '2.3', '--', '--', 'Close'],
        ['MSFT', '0.0', '--', '--', ''],
      ]);
      assert.deepEqual(
        await p.$$eval('#positions-body tr td:nth-child(2)', (tds) => tds.map((t) => t.classList.contains('positive'))),
        [true, false, true, true],
      );
      assert.equal(await p.text('#pos-count'), '4');
      assert.equal(await p.visible('#positions-empty'), false);
    });

    it('prices the Close button from the quote, long or short, or closes at market', async () => {
      const s = makeState({
        positions: [position('AAPL', 100), position('TSLA', -100), position('MSFT', 100)],
        prices: { AAPL: quote('AAPL', 10, 10.1), TSLA: quote('TSLA', 10, 10.1) },
      });
      const p = await suite.open({ handlers: connectedStart(s) });
      await p.dismissSplash();
      await p.emit('state-update', { state: s });
      for (const [row, symbol, price] of [[1, 'AAPL', 10.05], [2, 'TSLA', 10.05], [3, 'MSFT', null]]) {
        await p.click(`#positions-body tr:nth-child(${row}) .btn-close`);
        assert.deepEqual(p.bridge.args('close_symbol_position').at(-1), { symbol, fraction: 1, price });
        assert.equal(await p.text('#ob-status'), `Closed ${symbol}`);
      }
      p.bridge.handlers.close_symbol_position = () => Promise.reject('Not connected');
      await p.click('#positions-body .btn-close');
      assert.equal(await p.text('#ob-status'), 'Close error: Not connected');
    });

    it('works out profit and loss first in, first out over final orders', async () => {
      const orders = [
        fill('o1', 'BUY', 'OPENING', 10, 100, '2026-03-02T14:01:00Z'),
        fill('c1', 'SELL', 'CLOSING', 4, 105, '2026-03-02T14:02:00Z'),
        fill('c2', 'SELL', 'CLOSING', 10, 95, '2026-03-02T14:03:00Z'),
        // All lots are gone: no profit and loss.
        fill('c3', 'SELL', 'CLOSING', 1, 90, '2026-03-02T14:04:00Z'),
        fill('s1', 'SELL', 'OPENING', 5, 50, '2026-03-02T14:05:00Z', { instrument: 'TSLA' }),
        fill('s2', 'BUY', 'CLOSING', 5, 48, '2026-03-02T14:06:00Z', { instrument: 'TSLA' }),
        // Working and partly filled closing orders have none.
        fill('w1', 'SELL', 'CLOSING', 2, 99, '2026-03-02T14:07:00Z', { status: 'WORKING' }),
        // Interactive Brokers orders without legs or times never have one and sort last.
        order({ orderChainId: 'ib1', status: 'FILLED', averagePrice: 1, filledQuantity: 1 }),
      ];
      const p = await suite.open({ handlers: connectedStart(makeState()) });
      await p.emit('state-update', { state: makeState({ orders }) });
      const rows = await p.rows('#orders-body');
      assert.deepEqual(
        rows.map((r) => [r[0], r[1], r[6], r[8]]),
        [
          ['AAPL', 'SELL', '--', '2:07:00 PM'],
          ['TSLA', 'BUY', '+10.00', '2:06:00 PM'],
          ['TSLA', 'SELL', '--', '2:05:00 PM'],
          ['AAPL', 'SELL', '--', '2:04:00 PM'],
          ['AAPL', 'SELL', '-30.00', '2:03:00 PM'],
          ['AAPL', 'SELL', '+20.00', '2:02:00 PM'],
          ['AAPL', 'BUY', '--', '2:01:00 PM'],
          ['AAPL', 'BUY', '--', '--'],
        ],
      );
      assert.deepEqual(
        await p.$$eval('#orders-body tr td:nth-child(7)', (tds) => tds.map((t) => t.className)),
        ['num', 'num pnl positive', 'num', 'num', 'num pnl negative', 'num pnl positive', 'num', 'num'],
      );
    });

    it('keeps every order of the session, newest first, with Cancel only on working chained orders', async () => {
      const p = await suite.open({ handlers: connectedStart(makeState()) });
      await p.dismissSplash();
      const working = order({ orderChainId: 'c1', orderId: 'o1', type: 'LIMIT', quantity: -50, limitPrice: 187.3, transactionTime: '2026-03-02T14:10:00Z' });
      const cancelled = order({ orderChainId: 'c2', side: 'SELL', status: 'CANCELLED', issueTime: '2026-03-02T14:20:00Z' });
      const unchained = order({ orderId: 'o3', transactionTime: '2026-03-02T14:30:00Z', status: 'WORKING' });
      const nameless = order({ transactionTime: '2026-03-02T14:40:00Z' });
      await p.emit('state-update', { state: makeState({ orders: [working, cancelled, unchained, nameless] }) });
      // A later snapshot without them keeps them; a new version replaces the old one.
      await p.emit('state-update', { state: makeState({ orders: [{ ...working, status: 'FILLED', averagePrice: 187.25 }] }) });
      assert.deepEqual(await p.rows('#orders-body'), [
        ['AAPL', 'BUY', 'LIMIT', '1.0', '--', '--', '--', 'WORKING', '2:30:00 PM', ''],
        ['AAPL', 'SELL', 'LIMIT', '1.0', '--', '--', '--', 'CANCELLED', '2:20:00 PM', ''],
        ['AAPL', 'BUY', 'LIMIT', '50.0', '187.30', '187.25', '--', 'FILLED', '2:10:00 PM', ''],
      ]);
      assert.deepEqual(await p.$$eval('#orders-body tr', (trs) => trs.map((t) => getComputedStyle(t).opacity)), ['1', '0.5', '0.5']);
      assert.equal(await p.text('#ord-count'), '3');

      await p.emit('state-update', { state: makeState({ orders: [order({ orderChainId: 'c9', transactionTime: '2026-03-02T15:00:00Z' })] }) });
      await p.click('#orders-body .btn-cancel');
      assert.deepEqual(p.bridge.args('cancel_order'), [{ orderChainId: 'c9' }]);
      assert.equal(await p.text('#ob-status'), '');
      p.bridge.handlers.cancel_order = () => Promise.reject('No account ID available');
      await p.click('#orders-body .btn-cancel');
      assert.equal(await p.text('#ob-status'), 'Cancel error: No account ID available');
    });

    it('updates order rows in place and moves them when their time changes', async () => {
      const p = await suite.open({ handlers: connectedStart(makeState()) });
      await p.dismissSplash();
      const a = order({ orderChainId: 'a', transactionTime: '2026-03-02T14:01:00Z' });
      const b = order({ orderChainId: 'b', transactionTime: '2026-03-02T14:02:00Z' });
      const marks = () => p.$$eval('#orders-body tr', (trs) => trs.map((t) => t.dataset.mark ?? 'new'));
      await p.emit('state-update', { state: makeState({ orders: [a, b] }) });
      await p.page.evaluate(() => document.querySelectorAll('#orders-body tr').forEach((tr, i) => (tr.dataset.mark = String(i))));
      await p.emit('state-update', { state: makeState({ orders: [a, { ...b, status: 'FILLED' }] }) });
      assert.deepEqual(await marks(), ['0', '1']);
      assert.deepEqual(await p.rows('#orders-body'), [
        ['AAPL', 'BUY', 'LIMIT', '1.0', '--', '--', '--', 'FILLED', '2:02:00 PM', ''],
        ['AAPL', 'BUY', 'LIMIT', '1.0', '--', '--', '--', 'WORKING', '2:01:00 PM', 'Cancel'],
      ]);
      // a becomes the newest: the rows swap, each keeping its own Cancel button.
      await p.emit('state-update', { state: makeState({ orders: [{ ...a, side: 'SELL', transactionTime: '2026-03-02T14:03:00Z' }] }) });
      assert.deepEqual(await marks(), ['1', '0']);
      assert.deepEqual((await p.rows('#orders-body')).map((r) => [r[1], r[7], r[9]]), [['SELL', 'WORKING', 'Cancel'], ['BUY', 'FILLED', '']]);
      assert.deepEqual(await p.$$eval('#orders-body tr', (trs) => trs.map((t) => [t.className, t.cells[1].className])), [['', 'sell'], ['final', 'buy']]);
      await p.click('#orders-body .btn-cancel');
      assert.deepEqual(p.bridge.args('cancel_order'), [{ orderChainId: 'a' }]);
    });

    it('rebuilds the account list only when its ids change, and switches accounts', async () => {
      const s = makeState({ current_account: PAPER, accounts: [PAPER, LIVE] });
      const switched = held();
      const p = await suite.open({ handlers: { ...connectedStart(s), switch_account: () => switched.reply } });
      await p.dismissSplash();
      await p.$eval('#account-select option', (o) => (o.dataset.mark = 'kept'));
      await p.emit('state-update', { state: s });
      assert.equal(await p.$eval('#account-select option', (o) => o.dataset.mark), 'kept');
      const third = { ...PAPER, id: 'A3', accountCode: null };
      await p.emit('state-update', { state: makeState({ current_account: PAPER, accounts: [PAPER, LIVE, third] }) });
      assert.deepEqual(
        await p.$$eval('#account-select option', (os) => os.map((o) => [o.textContent, o.dataset.mark ?? null])),
        [['A1 · PAPER1 · Paper', null], ['A2 · LIVE2 · Live', null], ['A3 · Paper', null]],
      );

      await p.emit('state-update', { state: makeState({ current_account: PAPER, accounts: [PAPER, LIVE], orders: [order({ orderChainId: 'old' })] }) });
      await p.selectOption('#account-select', 'A2');
      await p.settle();
      assert.equal(await p.text('#status-text'), 'Switching…');
      assert.deepEqual(p.bridge.args('switch_account'), [{ accountId: 'A2' }]);
      switched.reject('Switch failed: HTTP error: 403');
      await p.settle();
      assert.equal(await p.text('#status-text'), 'Switch failed: Switch failed: HTTP error: 403');
      assert.equal(await p.value('#account-select'), 'A2');
      // The next snapshot selects the current account again; the orders seen before the switch are gone.
      await p.emit('state-update', { state: makeState({ current_account: PAPER, accounts: [PAPER, LIVE], orders: [order({ orderChainId: 'new' })] }) });
      assert.equal(await p.value('#account-select'), 'A1');
      assert.equal((await p.rows('#orders-body')).length, 1);
    });

    it('stamps the update time at most once a second, a second after the first snapshot', async () => {
      const p = await suite.open({ handlers: connectedStart(makeState()) });
      await p.emit('state-update', { state: makeState() });
      await p.tick(500);
      await p.emit('state-update', { state: makeState() });
      await p.tick(499);
      assert.equal(await p.text('#last-update'), '--');
      await p.tick(1);
      assert.equal(await p.text('#last-update'), 'Updated: 2:30:01 PM');
      await p.tick(1000);
      assert.equal(await p.text('#last-update'), 'Updated: 2:30:01 PM');
      await p.emit('state-update', { state: makeState() });
      await p.tick(1000);
      assert.equal(await p.text('#last-update'), 'Updated: 2:30:03 PM');
    });

    it('drops a pending stamp when the connection ends, and stamps again after a reconnect', async () => {
      for (const ending of ['own', 'lost']) {
        const p = await suite.open({ handlers: connectedStart(makeState()) });
        await p.dismissSplash();
        await p.emit('state-update', { state: makeState() });
        await p.tick(500);
        if (ending === 'own') await p.press('d');
        await p.emit('connection-status', { connected: false, account: null, status: 'Disconnected' });
        await p.tick(1000);
        assert.equal(await p.text('#last-update'), '--', ending);
        await p.emit('connection-status', { connected: true, account: 'A1', status: 'Connected' });
        await p.emit('state-update', { state: makeState() });
        await p.tick(1000);
        assert.equal(await p.text('#last-update'), 'Updated: 2:30:02 PM', ending);
      }
    });

    it('refreshes with r and says how it went', async () => {
      const refresh = held();
      const p = await suite.open({ handlers: { ...connectedStart(makeState()), refresh: () => refresh.reply } });
      await p.dismissSplash();
      await p.press('r');
      assert.equal(await p.text('#status-text'), 'Refreshing…');
      refresh.resolve(null);
      await p.settle();
      assert.equal(await p.text('#status-text'), 'Refreshed');
      p.bridge.handlers.refresh = () => Promise.reject('Task join error: cancelled');
      await p.press('r');
      assert.equal(await p.text('#status-text'), 'Refresh error: Task join error: cancelled');
    });

    it('stops the drag bar when either table is down to 15% of the height', async () => {
      const p = await suite.open({ handlers: connectedStart(makeState()) });
      await p.dismissSplash();
      const box = await p.box('#resize-handle');
      const x = box.x + box.width / 2;
      const y = box.y + 2;
      const shares = () =>
        p.page.evaluate(() => {
          const pos = document.getElementById('positions-section').offsetHeight;
          const ord = document.getElementById('orders-section').offsetHeight;
          return Math.round((pos / (pos + ord)) * 100);
        });
      assert.equal(await shares(), 50);
      await p.page.mouse.move(x, y);
      await p.page.mouse.down();
      assert.ok(await p.hasClass('#resize-handle', 'dragging'));
      await p.page.mouse.move(x, 0, { steps: 4 });
      assert.equal(await shares(), 15);
      await p.page.mouse.move(x, 2000, { steps: 4 });
      assert.equal(await shares(), 85);
      await p.page.mouse.up();
      assert.equal(await p.hasClass('#resize-handle', 'dragging'), false);
      assert.equal(await p.$eval('body', (b) => b.style.cursor), '');
    });
  });

  describe('trading caches', () => {
    const quoted = makeState({
      current_account: PAPER,
      metrics: metrics({ stockBuyingPower: 1000 }),
      positions: [position('AAPL', 10)],
      prices: { AAPL: quote('AAPL', 10, 10.1) },
    });
    const bindings = [
      { key: 'Shift+!', action: 'limit_buy', quantity: 1, price_offset: null },
      { key: 'Shift+F', action: 'fill_full_bp', quantity: null, price_offset: null },
    ];

    async function hotkeysOn(p) {
      await p.fill('#ob-symbol', 'AAPL');
      await p.blur();
      await p.press('Shift+!');
      const limit = [p.bridge.args('place_order').length, await p.text('#ob-status')];
      await p.press('Shift+F');
      return [...limit, await p.text('#ob-status')];
    }

    it('are filled from get_state at start', async () => {
      const p = await suite.open({ handlers: { ...connectedStart(quoted), get_hotkeys: () => bindings } });
      await p.dismissSplash();
      assert.deepEqual(await hotkeysOn(p), [1, 'Bought 1 AAPL @ 10.00', '100% BP = 99 shares @ $10.10']);
    });

    it('are cleared when the connection ends or the account changes', async () => {
      const endings = [
        { connected: false, account: null, status: 'Disconnected' },
        { connected: true, account: 'A2', status: 'Connected' },
      ];
      for (const ending of endings) {
        const p = await suite.open({ handlers: { ...connectedStart(quoted), get_hotkeys: () => bindings } });
        await p.dismissSplash();
        await p.emit('connection-status', ending);
        if (!ending.connected) await p.emit('connection-status', { connected: true, account: 'A1', status: 'Connected' });
        // The broker still reports the previous account for a moment: its figures are not taken.
        if (ending.connected) await p.emit('state-update', { state: { ...quoted, prices: {} } });
        assert.deepEqual(await hotkeysOn(p), [0, 'No price data', 'No buying power data'], JSON.stringify(ending));
      }
    });

    it('are cleared when the trader picks another account', async () => {
      const s = { ...quoted, accounts: [PAPER, LIVE] };
      const p = await suite.open({ handlers: { ...connectedStart(s), get_hotkeys: () => bindings } });
      await p.dismissSplash();
      await p.selectOption('#account-select', 'A2');
      await p.settle();
      assert.deepEqual(await hotkeysOn(p), [0, 'No price data', 'No buying power data']);
    });
  });
}

