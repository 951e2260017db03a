import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { PAPER, connectedStart, held, locate, locateQuote, makeState, pageTester } from '../lib/harness.mjs';

const DESTINATIONS = ['ALPHA_SHORT_LOCATE', 'BETA_PRIME', 'GAMMA_SHORT_LOCATE_X'];

export default function locatePane(suite) {
  const it = pageTester(suite);

  async function connected(handlers = {}) {
    const p = await suite.open({ handlers: { ...connectedStart(makeState({ current_account: PAPER })), ...handlers } });
    await p.dismissSplash();
    await p.emit('short-locate-destinations', DESTINATIONS);
    return p;
  }

  const offer = (id = 'L1', seconds = 31, fields = {}) => locate(id, 'QUOTED', { quote: locateQuote(seconds), ...fields });
  const countdown = (p) => p.$eval('#lq-countdown', (n) => [n.textContent, n.className]);
  // The pane may be closed: read whether the block itself is shown.
  const quoteShown = async (p) => !(await p.hasClass('#locate-quote', 'hidden'));

  describe('short-locate pane', () => {
    it('lists the destinations and shows the Locate button only when there are some', async () => {
      const p = await connected();
      assert.deepEqual(
        await p.$$eval('#loc-dest option', (os) => os.map((o) => [o.value, o.textContent])),
        [['ALPHA_SHORT_LOCATE', 'ALPHA'], ['BETA_PRIME', 'BETA PRIME'], ['GAMMA_SHORT_LOCATE_X', 'GAMMA SHORT LOCATE X']],
      );
      await p.click('#locate-toggle');
      assert.deepEqual([await p.visible('#locate-pane'), await p.hasClass('#locate-toggle', 'active'), await p.focusedId()], [true, true, 'loc-symbol']);
      await p.click('#locate-close');
      assert.deepEqual([await p.visible('#locate-pane'), await p.hasClass('#locate-toggle', 'active')], [false, false]);
      await p.emit('short-locate-destinations', []);
      assert.equal(await p.visible('#locate-toggle'), false);
    });

    it('asks for a locate after checking the form', async () => {
      const requested = held();
      const p = await connected({ request_short_locate: () => requested.reply });
      await p.press('l');
      const cases = [
        [' ', '100', 'Enter symbol'],
        ['gme', '0', 'Enter quantity'],
        ['gme', '', 'Enter quantity'],
      ];
      for (const [symbol, qty, status] of cases) {
        await p.fill('#loc-symbol', symbol);
        await p.fill('#loc-qty', qty);
        await p.click('#loc-submit');
        assert.equal(await p.text('#loc-status'), status);
      }
      await p.fill('#loc-qty', '500');
      await p.focus('#loc-symbol');
      await p.press('Enter');
      assert.equal(await p.text('#loc-status'), 'Requesting...');
      assert.equal(await p.isDisabled('#loc-submit'), true);
      assert.deepEqual(p.bridge.args('request_short_locate'), [{ symbol: 'GME', quantity: 500, destination: 'ALPHA_SHORT_LOCATE' }]);
      requested.resolve(null);
      await p.settle();
      assert.equal(await p.text('#loc-status'), 'Locate requested for GME');
      assert.equal(await p.isDisabled('#loc-submit'), false);

      p.bridge.handlers.request_short_locate = () => Promise.reject('HTTP error: 400 unknown destination');
      await p.click('#loc-submit');
      assert.equal(await p.text('#loc-status'), 'Error: HTTP error: 400 unknown destination');
      await p.emit('short-locate-destinations', []);
      await p.click('#loc-submit');
      assert.equal(await p.text('#loc-status'), 'No destination');
    });

    it('counts an offer down and declines it once when it expires', async () => {
      const p = await connected();
      await p.emit('short-locate-update', offer('L1', 31));
      assert.deepEqual(
        await Promise.all(['#lq-symbol', '#lq-avail', '#lq-rate', '#lq-total'].map((s) => p.text(s))),
        ['GME', '1,500', '$0.0125', '$12.50'],
      );
      const steps = [
        [0, ['31s', '']],
        [1000, ['30s', 'warning']],
        [19000, ['11s', 'warning']],
        [1000, ['10s', 'urgent']],
        [9000, ['1s', 'urgent']],
      ];
      for (const [ms, shown] of steps) {
        await p.tick(ms);
        assert.deepEqual(await countdown(p), shown);
      }
      assert.equal(p.bridge.count('decline_short_locate'), 0);
      await p.tick(1000);
      assert.deepEqual(await countdown(p), ['Expired', 'urgent']);
      assert.equal(await quoteShown(p), false);
      // Snapshots that still list the offer as quoted neither show it again nor decline it again.
      await p.emit('state-update', { state: makeState({ short_locate_requests: [offer('L1', 31)] }) });
      await p.tick(5000);
      assert.deepEqual(p.bridge.args('decline_short_locate'), [{ locateId: 'L1' }]);
      assert.equal(await quoteShown(p), false);
    });

    it('never declines an offer automatically once the trader answered it', async () => {
      for (const button of ['#lq-accept', '#lq-decline']) {
        const answer = held();
        const p = await connected({ accept_short_locate: () => answer.reply, decline_short_locate: () => answer.reply });
        await p.emit('short-locate-update', offer('L1', 5));
        await p.click(button);
        await p.tick(2000);
        assert.deepEqual(await countdown(p), ['5s', 'urgent'], `${button}: the countdown stopped`);
        answer.resolve(null);
        await p.emit('state-update', { state: makeState({ short_locate_requests: [offer('L1', 5)] }) });
        await p.tick(10000);
        const declines = button === '#lq-decline' ? 1 : 0;
        assert.equal(p.bridge.count('decline_short_locate'), declines, button);
      }
    });

    it('reports the answer under the offer it was given for', async () => {
      const cases = [
        ['#lq-accept', 'accept_short_locate', null, 'Accepted GME'],
        ['#lq-decline', 'decline_short_locate', null, 'Declined GME'],
        ['#lq-accept', 'accept_short_locate', 'HTTP error: 410 offer gone', 'Accept error: HTTP error: 410 offer gone'],
        ['#lq-decline', 'decline_short_locate', 'Not connected', 'Decline error: Not connected'],
      ];
      const p = await connected();
      for (const [n, [button, cmd, error, status]] of cases.entries()) {
        const id = `L${n}`;
        const answer = held();
        p.bridge.handlers[cmd] = () => answer.reply;
        await p.emit('short-locate-update', offer(id));
        await p.click(button);
        assert.equal(await p.isDisabled(button), true);
        assert.deepEqual(p.bridge.args(cmd).at(-1), { locateId: id });
        // The broker's update for the same request can arrive before the reply.
        const finished = button === '#lq-accept' ? 'ACCEPTED' : 'DECLINED';
        await p.emit('short-locate-update', error ? offer(id) : locate(id, finished));
        if (error) answer.reject(error);
        else answer.resolve(null);
        await p.settle();
        assert.equal(await p.text('#loc-status'), status);
        assert.equal(await p.isDisabled(button), false);
      }
    });

    it('hides the offer when its request is finished and dims it in the history', async () => {
      const p = await connected();
      await p.emit('short-locate-update', offer('L1'));
      await p.emit('short-locate-update', locate('L1', 'ACCEPTED', { quote: locateQuote(31) }));
      assert.equal(await quoteShown(p), false);
      assert.deepEqual(await p.rows('#locate-body'), [['GME', '1,000', '$0.0125', 'ACCEPTED', '2:29:00 PM']]);
      assert.deepEqual(
        await p.$eval('#locate-body tr', (tr) => [getComputedStyle(tr).opacity, tr.cells[3].className]),
        ['0.5', 'positive'],
      );
    });

    it('draws the history newest first', async () => {
      const p = await connected();
      assert.equal(await p.hasClass('#locate-empty', 'hidden'), false);
      await p.emit('short-locate-update', locate('L1', 'FAILED', { symbol: null, requestedQuantity: null, createdAt: 'not a date' }));
      await p.emit('short-locate-update', locate('L2', 'PENDING', { createdAt: null }));
      await p.emit('short-locate-update', offer('L3', 60, { symbol: 'AMC', requestedQuantity: 25000 }));
      await p.emit('short-locate-update', locate('L2', 'EXPIRED', { createdAt: null }));
      await p.emit('short-locate-update', locate('L4', 'toString'));
      assert.deepEqual(await p.rows('#locate-body'), [
        ['GME', '1,000', '--', 'toString', '2:29:00 PM'],
        ['AMC', '25,000', '$0.0125', 'QUOTED', '2:29:00 PM'],
        ['GME', '1,000', '--', 'EXPIRED', '--'],
        ['?', '0', '--', 'FAILED', '--'],
      ]);
      assert.deepEqual(
        await p.$$eval('#locate-body tr', (trs) => trs.map((tr) => [tr.className, tr.cells[3].className])),
        [['', ''], ['', 'accent'], ['final', 'negative'], ['final', 'negative']],
      );
      assert.equal(await p.hasClass('#locate-empty', 'hidden'), true);
    });

    it('opens the pane for a pushed update without taking the focus', async () => {
      const p = await connected();
      await p.focus('#ob-symbol');
      await p.emit('short-locate-update', locate('L1', 'PENDING'));
      assert.equal(await p.visible('#locate-pane'), true);
      assert.equal(await p.focusedId(), 'ob-symbol');
      // Without destinations there is no Locate button, and the pane stays closed.
      const q = await suite.open({ handlers: connectedStart(makeState()) });
      await q.dismissSplash();
      await q.emit('short-locate-update', locate('L1', 'PENDING'));
      assert.equal(await q.visible('#locate-pane'), false);
    });

    it('shows an offer from a snapshot without opening the pane', async () => {
      const p = await connected();
      await p.emit('state-update', { state: makeState({ short_locate_requests: [locate('L0', 'DECLINED'), offer('L1', 45)] }) });
      assert.equal(await quoteShown(p), true);
      assert.deepEqual(await countdown(p), ['45s', '']);
      assert.equal((await p.rows('#locate-body')).length, 2);
      assert.equal(await p.visible('#locate-pane'), false);
      // Repeated snapshots keep the countdown going rather than restarting it.
      await p.tick(600);
      await p.emit('state-update', { state: makeState({ short_locate_requests: [offer('L1', 45)] }) });
      await p.tick(400);
      assert.deepEqual(await countdown(p), ['44s', '']);
    });

    it('starts a new offer with a clean countdown', async () => {
      const p = await connected();
      await p.emit('short-locate-update', offer('L1', 1));
      await p.tick(1000);
      assert.deepEqual(await countdown(p), ['Expired', 'urgent']);
      await p.emit('short-locate-update', offer('L2', 0, { quote: { ...locateQuote(0), expiresAt: null } }));
      assert.equal(await quoteShown(p), true);
      assert.deepEqual(await countdown(p), ['', '']);
    });
  });
}
