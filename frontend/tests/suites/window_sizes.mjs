// The page as a trader sees it at the window's default size, 1000x620, and at its minimum,
// 900x500: what is measured here is what was misread or missed on those screens. With
// QUILLMAR_SCREENSHOTS set to a folder, the same screens are also written there for a reviewer.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { describe, test } from 'node:test';
import { PAPER, T0, connectedStart, fill, locate, locateQuote, makeState, metrics, order, pageTester, position, quote } from '../lib/harness.mjs';

const SIZES = [[1000, 620], [900, 500]];
const SHOTS = process.env.QUILLMAR_SCREENSHOTS || '';
// Columns whose text must never be cut: numbers, statuses and times.
const WHOLE_COLUMNS = new Set(['Qty', 'Cost', 'Cost Basis', 'Limit', 'Fill', 'P&L', 'Status', 'Time', 'Rate']);
const LONG_ERROR =
  'Switch failed: HTTP error: 409 account ACC-00012345 is locked by a pending transfer; retry after the transfer settles or contact the desk';

const at = (seconds) => new Date(T0 - seconds * 1000).toISOString();

// A session as a trader has it a few minutes in: working, part-filled, cancelled, rejected and
// filled orders (one closing at a loss), two positions, a quote for the bar's symbol.
const TRADING = makeState({
  current_account: PAPER,
  accounts: [PAPER, { ...PAPER, id: 'A2', accountCode: 'PAPER2' }],
  metrics: metrics({ equity: 1250000.5, stockBuyingPower: 4800000, openPl: -37.5, dayClosedPl: 1234.56, initialMargin: 312500.25 }),
  positions: [position('AAPL', 1000, { cost: 588250, costBasis: 588.25 }), position('TSLA', -250, { cost: -61728.75, costBasis: 246.915 })],
  orders: [
    order({ orderChainId: 'w1', instrument: 'AAPL', quantity: 1000, limitPrice: 588.25, status: 'PARTIALLY_FILLED', filledQuantity: 400, averagePrice: 588.25, transactionTime: at(20) }),
    order({ orderChainId: 'c1', instrument: 'NVDA', type: 'LIMIT', side: 'SELL', quantity: 25000, limitPrice: 1234.5, status: 'CANCELLED', transactionTime: at(60) }),
    order({ orderChainId: 'r1', instrument: 'GOOGL', type: 'MARKET', quantity: 10, status: 'REJECTED', transactionTime: at(90) }),
    fill('f2', 'SELL', 'CLOSING', 100, 587.875, at(120), { type: 'MARKET' }),
    fill('f1', 'BUY', 'OPENING', 100, 588.25, at(400)),
  ],
  prices: { AAPL: quote('AAPL', 588.2, 588.3, 588.25) },
});

const HISTORY = [
  locate('L1', 'ACCEPTED', { symbol: 'AMC', requestedQuantity: 25000, quote: locateQuote(-60, { ratePerShare: 0.0125 }) }),
  locate('L2', 'DECLINED', { symbol: 'BBBY', requestedQuantity: 500, quote: locateQuote(-90) }),
  locate('L3', 'EXPIRED', { requestedQuantity: 100 }),
  locate('L4', 'FAILED', { symbol: 'TSLA', requestedQuantity: 100000 }),
  locate('L5', 'DECLINED', { symbol: 'NVDA' }),
  locate('L6', 'ACCEPTED', { symbol: 'GME', quote: locateQuote(-200) }),
];
const OFFER = locate('L9', 'QUOTED', { symbol: 'GME', requestedQuantity: 1000, quote: locateQuote(31, { availableQuantity: 1500, totalCost: 12.5 }) });

export default function windowSizes(suite) {
  const it = pageTester(suite);

  // The trading session at this size, with AAPL in the bar; the locate pane open with its
  // history and an offer when asked. The page goes back to 1000x620 when fn ends.
  async function atSize([width, height], fn, { pane = false, handlers = {} } = {}) {
    await suite.page.setViewportSize({ width, height });
    try {
      const p = await suite.open({ handlers: { ...connectedStart(TRADING), search_symbol: () => ({ symbol: 'AAPL', description: 'Apple Inc.', borrow_status: 'ETB' }), ...handlers } });
      await p.dismissSplash();
      await p.emit('state-update', { state: TRADING });
      await p.fill('#ob-symbol', 'AAPL');
      await p.press('Enter');
      await p.blur();
      if (pane) {
        await p.emit('short-locate-destinations', ['ALPHA_SHORT_LOCATE', 'BETA_SHORT_LOCATE']);
        await p.emit('state-update', { state: { ...TRADING, short_locate_requests: HISTORY } });
        await p.emit('short-locate-update', OFFER);
      }
      await fn(p);
    } finally {
      await suite.page.setViewportSize({ width: 1000, height: 620 });
    }
  }

  // Cells of the columns that must show whole, with what they need and what they get.
  const cutCells = (p) =>
    p.$$eval('table', (tables, whole) => {
      const cut = [];
      for (const t of tables) {
        const heads = [...t.tHead.rows[0].cells].map((c) => c.textContent);
        for (const tr of t.tBodies[0].rows) {
          [...tr.cells].forEach((c, i) => {
            if (whole.includes(heads[i]) && c.scrollWidth > c.clientWidth) cut.push(`${t.id} ${heads[i]} "${c.textContent}" ${c.scrollWidth}>${c.clientWidth}`);
          });
        }
      }
      return cut;
    }, [...WHOLE_COLUMNS]);

  // Where the order bar's controls and the content below it are.
  const controlBoxes = (p) =>
    p.$$eval('#ob-symbol, #ob-buy, #ob-sell, #ob-type, #ob-qty, #ob-price, #ob-tif, #ob-send, #content', (ns) =>
      ns.map((n) => {
        const r = n.getBoundingClientRect();
        return `${n.id} ${r.x},${r.y} ${r.width}x${r.height}`;
      }));

  describe('window sizes', () => {
    it('never cuts a number, a status or a time, pane open or closed, at 1000x620 and 900x500', async () => {
      for (const size of SIZES) {
        for (const pane of [false, true]) {
          await atSize(size, async (p) => {
            assert.equal(await p.visible('#locate-pane'), pane);
            assert.deepEqual(await cutCells(p), [], `${size} pane ${pane}`);
            // The times keep their AM/PM.
            assert.match((await p.rows('#orders-body'))[0][8], /^2:29:40\sPM$/);
          }, { pane });
        }
      }
    });

    it('shows the locate form and the whole offer without scrolling at 1000x620, the history below taking the rest', async () => {
      await atSize([1000, 620], async (p) => {
        const m = await p.page.evaluate(() => {
          const box = (id) => document.getElementById(id).getBoundingClientRect();
          const pane = document.getElementById('locate-pane');
          const history = document.getElementById('locate-history');
          return {
            paneScrolls: pane.scrollHeight > pane.clientHeight,
            buttonsBottom: Math.max(box('lq-accept').bottom, box('lq-decline').bottom),
            footerTop: box('footer').top,
            historyBottom: box('locate-history').bottom,
            paneBottom: box('locate-pane').bottom,
            historyScrolls: history.scrollHeight > history.clientHeight,
            historyRowsShown: [...document.querySelectorAll('#locate-body tr')].filter((tr) => tr.getBoundingClientRect().bottom <= box('locate-history').bottom).length,
          };
        });
        assert.equal(m.paneScrolls, false, 'the pane needs no scrolling');
        assert.ok(m.buttonsBottom <= m.footerTop, `Accept and Decline above the footer: ${m.buttonsBottom} > ${m.footerTop}`);
        assert.ok(Math.abs(m.historyBottom - m.paneBottom) <= 1, 'the history reaches the bottom of the pane');
        assert.ok(m.historyRowsShown >= 1, 'at least a row of history shows');
        assert.equal(m.historyScrolls, true, 'the history scrolls the rows it cannot show');
      }, { pane: true });
    });

    it('keeps the toolbar within the window and long texts on one line, whole in their title', async () => {
      for (const size of SIZES) {
        await atSize(size, async (p) => {
          await p.selectOption('#account-select', 'A2');
          await p.$eval('#ob-status', (n, t) => (n.textContent = t), LONG_ERROR);
          await p.tick(1000);
          assert.match(await p.text('#last-update'), /^Updated: /);
          const m = await p.page.evaluate(() => {
            const tb = document.getElementById('toolbar');
            const right = (id) => document.getElementById(id).getBoundingClientRect().right;
            const oneLine = (id) => {
              const n = document.getElementById(id);
              return [n.getClientRects().length === 1 && n.getBoundingClientRect().height < 2 * parseFloat(getComputedStyle(n).fontSize) + 4, n.title === n.textContent];
            };
            return {
              toolbar: [tb.scrollWidth <= tb.clientWidth, tb.getBoundingClientRect().width <= innerWidth],
              inside: ['account-select', 'account-desc', 'locate-toggle', 'ob-status'].map((id) => right(id) <= innerWidth),
              status: oneLine('status-text'),
              obStatus: oneLine('ob-status'),
              name: oneLine('ob-symbol-name'),
              // The footer's stamp and version each keep one line.
              footer: ['last-update', 'version-badge'].map((id) => document.getElementById(id).getClientRects().length === 1 && document.getElementById(id).getBoundingClientRect().height < 20),
            };
          });
          assert.equal(await p.text('#status-text'), 'Switch failed: ' + LONG_ERROR);
          assert.deepEqual(m, { toolbar: [true, true], inside: [true, true, true, true], status: [true, true], obStatus: [true, true], name: [true, true], footer: [true, true] }, String(size));
        }, { pane: true, handlers: { switch_account: () => Promise.reject(LONG_ERROR) } });
      }
    });

    it('keeps SEND and the other controls in place whatever the status and quote lines hold', async () => {
      for (const size of SIZES) {
        await atSize(size, async (p) => {
          const before = await controlBoxes(p);
          const changes = [
            ['status', () => p.$eval('#ob-status', (n) => (n.textContent = 'Sending...'))],
            ['theme', () => p.press('t')],
            ['long status', () => p.$eval('#ob-status', (n, t) => (n.textContent = t), LONG_ERROR)],
            ['no status', () => p.$eval('#ob-status', (n) => (n.textContent = ''))],
            ['no quote', () => p.emit('state-update', { state: { ...TRADING, prices: { AAPL: quote('AAPL', null, null, null) } } })],
            ['bid only', () => p.emit('state-update', { state: { ...TRADING, prices: { AAPL: quote('AAPL', 588.2, null, null) } } })],
            ['other symbol', () => p.fill('#ob-symbol', 'ZZZZ')],
          ];
          for (const [what, change] of changes) {
            await change();
            assert.deepEqual(await controlBoxes(p), before, `${size} ${what}`);
          }
        });
      }
    });

    test('screenshots for review', { skip: !SHOTS && 'QUILLMAR_SCREENSHOTS not set' }, async () => {
      mkdirSync(SHOTS, { recursive: true });
      const shot = (p, name) => p.page.screenshot({ path: `${SHOTS}/${name}.png` });
      for (const size of SIZES) {
        const name = size.join('x');
        await atSize(size, (p) => shot(p, `${name}-pane-closed`));
        await atSize(size, (p) => shot(p, `${name}-pane-open`), { pane: true });
        await atSize(size, async (p) => {
          await p.selectOption('#account-select', 'A2');
          await p.$eval('#ob-status', (n, t) => (n.textContent = t), LONG_ERROR);
          await shot(p, `${name}-long-error`);
        }, { pane: true, handlers: { switch_account: () => Promise.reject(LONG_ERROR) } });
      }
      await atSize([1000, 620], async (p) => {
        for (const theme of ['terminal', 'cyberpunk', 'blood', 'metal', 'default']) {
          await p.press('t');
          await shot(p, `1000x620-theme-${theme}`);
        }
      }, { pane: true });
    });
  });
}
