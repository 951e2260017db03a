import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { connectedStart, fill, locate, locateQuote, makeState, order, pageTester, position } from '../lib/harness.mjs';

// Markup that would run script if any of these texts reached the document as markup. The page is
// served without its security policy here, so such a fault could not hide behind it.
const H = '<img src=x onerror="window.__pwned=(window.__pwned||0)+1">';

export default function hostile(suite) {
  const it = pageTester(suite);

  describe('hostile texts', () => {
    it('are shown literally wherever the broker or the settings put them', async () => {
      const account = { id: H, accountCode: H, cashType: null, currency: H, paperMoney: false, tradeAssetTypes: [H] };
      const state = makeState({
        current_account: account,
        accounts: [account],
        positions: [position(H, 5, { positionKey: { instrumentId: null, positionCode: H } })],
        orders: [fill(H, H, 'OPENING', 1, 1, H, { instrument: H, status: H, type: H })],
      });
      const p = await suite.open({
        csp: false,
        handlers: {
          ...connectedStart(state, H),
          get_hotkeys: () => [{ key: H, action: H, quantity: null, price_offset: null }],
          search_symbol: () => ({ symbol: H, description: H, borrow_status: H }),
          refresh: () => Promise.reject(H),
        },
      });
      assert.deepEqual(await p.$$eval('#splash-trade-keys .splash-row span', (s) => s.map((n) => n.textContent)), [H, H]);
      await p.dismissSplash();
      await p.emit('short-locate-destinations', [H]);
      await p.emit('short-locate-update', locate(H, 'QUOTED', { symbol: H, destination: H, quote: locateQuote(60) }));
      await p.emit('short-locate-update', locate('L2', H, { symbol: H }));
      await p.fill('#ob-symbol', 'x');
      await p.press('Enter');
      await p.blur();
      await p.press('r');
      await p.page.waitForTimeout(200);

      const texts = await p.page.evaluate(() => ({
        positions: document.querySelector('#positions-body td').textContent,
        order: [...document.querySelector('#orders-body tr').cells].slice(0, 3).concat([...document.querySelector('#orders-body tr').cells].slice(7, 8)).map((c) => c.textContent),
        accountDesc: document.getElementById('account-desc').textContent,
        accountOption: document.querySelector('#account-select option').textContent,
        destination: [document.querySelector('#loc-dest option').value, document.querySelector('#loc-dest option').textContent],
        offer: document.getElementById('lq-symbol').textContent,
        history: [...document.querySelectorAll('#locate-body tr')].map((tr) => [tr.cells[0].textContent, tr.cells[3].textContent]),
        name: document.getElementById('ob-symbol-name').textContent,
        badge: document.getElementById('ob-borrow').textContent,
        status: document.getElementById('status-text').textContent,
      }));
      const D = ' · ';
      assert.deepEqual(texts, {
        positions: H,
        order: [H, H, H, H],
        accountDesc: [H, 'Live', H, H].join(D),
        accountOption: [H, H, 'Live'].join(D),
        // Shown with its underscores as spaces, as every destination code is.
        destination: [H, H.replace(/_/g, ' ')],
        offer: H,
        history: [[H, H], [H, 'QUOTED']],
        name: H,
        badge: H,
        status: 'Refresh error: ' + H,
      });
      assert.equal(await p.value('#account-select'), H);
      assert.equal(await p.page.evaluate(() => document.querySelectorAll('img').length), 0);
      assert.equal(await p.page.evaluate(() => window.__pwned), undefined);
    });
  });
}
