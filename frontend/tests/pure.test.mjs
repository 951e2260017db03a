// The page's pure functions under node alone: no browser, no document.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { errorText, fixed, fmt, ownEntry } from '../helpers.js';
import { fifoProfitAndLoss } from '../pnl.js';

function order(instrument, side, effect, filledQuantity, averagePrice, status = 'FILLED') {
  return { instrument, side, status, filledQuantity, averagePrice, legs: [{ positionEffect: effect }] };
}

function pnlOf(list) {
  const orders = new Map(list);
  return Object.fromEntries(fifoProfitAndLoss([...orders.keys()], orders));
}

describe('first-in-first-out P&L', () => {
  it('matches each closing order against the oldest open lots of its instrument', () => {
    assert.deepEqual(
      pnlOf([
        ['o1', order('AAPL', 'BUY', 'OPENING', 100, 10)],
        ['o2', order('AAPL', 'BUY', 'OPENING', 50, 11)],
        // 100 from o1 at +2, then 20 from o2 at +1.
        ['c1', order('AAPL', 'SELL', 'CLOSING', 120, 12)],
        // The 30 left of o2 at -1.
        ['c2', order('AAPL', 'SELL', 'CLOSING', -30, 10)],
        // No lot left.
        ['c3', order('AAPL', 'SELL', 'CLOSING', 10, 10)],
        // A short: opened by selling, closed by buying.
        ['s1', order('MSFT', 'SELL', 'OPENING', 10, 20)],
        ['s2', order('MSFT', 'BUY', 'CLOSING', 10, 18.5)],
      ]),
      { c1: 220, c2: -30, s2: 15 },
    );
  });

  it('counts only final, filled orders with an instrument and an opening or closing first leg', () => {
    const cases = [
      ['a working opening order', order('AAPL', 'BUY', 'OPENING', 100, 10, 'WORKING')],
      ['an unfilled opening order', order('AAPL', 'BUY', 'OPENING', 0, 10)],
      ['an opening order without a price', order('AAPL', 'BUY', 'OPENING', 100, null)],
      ['an opening order without an instrument', order('', 'BUY', 'OPENING', 100, 10)],
      ['an order without legs', { ...order('AAPL', 'BUY', 'OPENING', 100, 10), legs: [] }],
      ['an order of another effect', order('AAPL', 'BUY', 'AUTOMATIC', 100, 10)],
      ['an opening order of another instrument', order('MSFT', 'BUY', 'OPENING', 100, 10)],
    ];
    for (const [what, opening] of cases) {
      const pnl = pnlOf([['o1', opening], ['c1', order('AAPL', 'SELL', 'CLOSING', 100, 12)]]);
      assert.deepEqual(pnl, {}, what);
    }
    const working = pnlOf([['o1', order('AAPL', 'BUY', 'OPENING', 100, 10)], ['c1', order('AAPL', 'SELL', 'CLOSING', 100, 12, 'WORKING')]]);
    assert.deepEqual(working, {}, 'a working closing order');
  });
});

describe('text helpers', () => {
  it('shows numbers with fixed decimals, or "--" when there is none', () => {
    for (const [value, two, four] of [
      [1.005, '1.00', '1.0050'],
      [-3, '-3.00', '-3.0000'],
      [null, '--', '--'],
      [NaN, '--', '--'],
      [Infinity, '--', '--'],
      ['12', '--', '--'],
    ]) {
      assert.equal(fmt(value), two, String(value));
      assert.equal(fixed(value, 4), four, String(value));
    }
  });

  it('finds only a table\'s own entries, and gives the text of any error', () => {
    const table = { QUOTED: 'accent' };
    assert.equal(ownEntry(table, 'QUOTED'), 'accent');
    for (const name of ['toString', '__proto__', 'constructor', null, 7]) assert.equal(ownEntry(table, name), undefined, String(name));
    assert.equal(errorText('Not connected'), 'Not connected');
    assert.equal(errorText(new Error('timed out')), 'timed out');
    assert.equal(errorText(42), '42');
  });
});
