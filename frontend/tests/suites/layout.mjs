import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe } from 'node:test';
import { DEFAULT_CONFIG, pageTester, VERSION } from '../lib/harness.mjs';
import { FRONTEND_DIR, inlineScripts, SCRIPT_FILES } from '../lib/server.mjs';

const THEME_BACKGROUNDS = [
  ['terminal', 'Terminal Green', 'rgb(0, 0, 0)'],
  ['cyberpunk', 'Neon Cyberpunk', 'rgb(10, 0, 20)'],
  ['blood', 'Blood Red', 'rgb(13, 0, 0)'],
  ['metal', 'Metal', 'rgb(26, 26, 26)'],
  ['default', 'Default', 'rgb(13, 13, 13)'],
];

export default function layout(suite) {
  const it = pageTester(suite);

  describe('layout and themes', () => {
    it('loads disconnected with everything but the overlay hidden and shows the version', async () => {
      const p = await suite.open();
      assert.equal(await p.text('#status-text'), 'Disconnected');
      assert.ok(await p.hasClass('#status-dot', 'disconnected'));
      assert.equal(await p.text('#connect-btn'), 'Connect');
      for (const id of ['m-equity', 'm-bp', 'm-openpl', 'm-dayrpl', 'm-margin']) assert.equal(await p.text(`#${id}`), '--');
      for (const id of ['order-bar', 'account-select', 'locate-toggle', 'locate-pane', 'locate-quote', 'config-modal']) {
        assert.equal(await p.visible(`#${id}`), false, id);
      }
      assert.equal(await p.visible('#hotkey-splash'), true);
      assert.equal(await p.visible('#positions-empty'), true);
      assert.equal(await p.visible('#orders-empty'), true);
      assert.equal(await p.getAttribute('html', 'data-theme'), null);
      // The inline footer script ran under the policy's hash.
      assert.equal(await p.text('#version-badge'), `v${VERSION}`);
      // LIMIT is selected and the price enabled, yet the price is drawn dimmed until the type changes.
      const price = await p.$eval('#ob-price', (n) => [n.disabled, getComputedStyle(n).opacity]);
      assert.deepEqual(price, [false, '0.4']);
    });

    it('applies the theme of the settings at start', async () => {
      const cases = [
        ['terminal', 'terminal', 'cyberpunk'],
        ['', null, 'terminal'],
        // A name that is no theme is set as is; the cycle goes on from the first theme.
        ['neon', 'neon', 'terminal'],
      ];
      for (const [theme, attribute, afterT] of cases) {
        const p = await suite.open({ handlers: { get_config: () => ({ ...DEFAULT_CONFIG, theme }) } });
        assert.equal(await p.getAttribute('html', 'data-theme'), attribute, `theme ${theme}`);
        await p.dismissSplash();
        await p.press('t');
        assert.deepEqual(p.bridge.args('save_theme'), [{ theme: afterT }], `after ${theme}`);
      }
    });

    it('cycles the five themes with t, saving each and naming it', async () => {
      const p = await suite.open();
      await p.dismissSplash();
      for (const [name, label, background] of THEME_BACKGROUNDS) {
        await p.press('t');
        assert.equal(await p.text('#ob-status'), `Theme: ${label}`);
        assert.equal(await p.getAttribute('html', 'data-theme'), name === 'default' ? null : name);
        assert.equal(await p.$eval('body', (b) => getComputedStyle(b).backgroundColor), background, name);
      }
      assert.deepEqual(
        p.bridge.args('save_theme').map((a) => a.theme),
        THEME_BACKGROUNDS.map(([name]) => name),
      );
    });

    it('keeps the theme when saving it fails, logging the failure', async () => {
      const p = await suite.open({ handlers: { save_theme: () => Promise.reject('Failed to save config: disk full') } });
      await p.dismissSplash();
      await p.press('t');
      assert.equal(await p.getAttribute('html', 'data-theme'), 'terminal');
      assert.ok(suite.console.some((m) => m.text.includes('Failed to save theme:')));
    });

    it('sources put broker text into the document as text only', () => {
      const html = readFileSync(FRONTEND_DIR + 'index.html', 'utf8');
      const js = SCRIPT_FILES.map((name) => readFileSync(FRONTEND_DIR + name, 'utf8')).join('\n');
      assert.equal(inlineScripts(html).length, 1);
      assert.doesNotMatch(html, /\son[a-z]+\s*=/i, 'inline event handler');
      for (const src of [html, js, readFileSync(FRONTEND_DIR + 'styles.css', 'utf8')]) {
        assert.doesNotMatch(src, /innerHTML|outerHTML|insertAdjacentHTML|document\.write|javascript:|\beval\(|new Function/);
      }
    });
  });
}
