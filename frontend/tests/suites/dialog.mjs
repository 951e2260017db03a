import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import { DEFAULT_CONFIG, pageTester } from '../lib/harness.mjs';
import { FRONTEND_DIR } from '../lib/server.mjs';

const STORED = {
  ...DEFAULT_CONFIG,
  broker_type: 'ibkr',
  base_url: 'https://demo.example',
  username: 'trader',
  gateway_address: '',
  client_id: 7,
  account_id: 'A1',
  allow_live: true,
  theme: 'metal',
};

export default function dialog(suite) {
  const it = pageTester(suite);

  async function openDialog(handlers = {}) {
    const p = await suite.open({ handlers: { get_config: () => ({ ...STORED }), ...handlers } });
    await p.dismissSplash();
    await p.press('Escape');
    return p;
  }

  describe('configuration dialog', () => {
    it('opens with the stored settings and the fields of their broker', async () => {
      const p = await openDialog();
      assert.equal(await p.visible('#config-modal'), true);
      assert.deepEqual(
        await Promise.all(['#cfg-broker', '#cfg-url', '#cfg-user', '#cfg-pass', '#cfg-gateway', '#cfg-client-id', '#cfg-account'].map((s) => p.value(s))),
        ['ibkr', 'https://demo.example', 'trader', '', '', '7', 'A1'],
      );
      assert.equal(await p.isChecked('#cfg-allow-live'), true);
      assert.deepEqual([await p.visible('#cfg-ibkr-fields'), await p.visible('#cfg-dxtrade-fields'), await p.visible('#cfg-allow-live')], [true, false, true]);
      await p.selectOption('#cfg-broker', 'dxtrade');
      assert.deepEqual([await p.visible('#cfg-ibkr-fields'), await p.visible('#cfg-dxtrade-fields')], [false, true]);
      await p.press('Escape');
      p.bridge.handlers.get_config = () => ({ ...STORED, broker_type: 'dxtrade', client_id: null });
      await p.press('Escape');
      assert.deepEqual([await p.visible('#cfg-dxtrade-fields'), await p.value('#cfg-client-id'), await p.focusedId()], [true, '', 'cfg-url']);
    });

    it('saves every field, the hidden group too, and closes', async () => {
      const cases = [
        // [client id typed, password typed, client_id sent]
        ['2001', '  s3cret  ', 2001],
        ['', '', null],
      ];
      const p = await openDialog();
      for (const [clientId, password, sentId] of cases) {
        if (!(await p.visible('#config-modal'))) await p.press('Escape');
        await p.fill('#cfg-client-id', clientId);
        await p.selectOption('#cfg-broker', 'dxtrade');
        await p.fill('#cfg-url', '  https://demo.example/  ');
        await p.fill('#cfg-user', ' trader ');
        await p.fill('#cfg-pass', password);
        await p.fill('#cfg-account', ' A2 ');
        await p.uncheck('#cfg-allow-live');
        await p.press('Enter');
        assert.deepEqual(p.bridge.args('save_config').slice(-1), [
          {
            config: {
              broker_type: 'dxtrade',
              base_url: 'https://demo.example/',
              username: 'trader',
              password,
              gateway_address: '',
              client_id: sentId,
              account_id: 'A2',
              allow_live: false,
            },
          },
        ]);
        assert.equal(await p.text('#status-text'), 'Config saved');
        assert.equal(await p.visible('#config-modal'), false);
      }
    });

    it('stays open and says why when saving fails', async () => {
      const p = await openDialog({ save_config: () => Promise.reject('Failed to save credentials: Failed to save password to keyring: locked') });
      await p.click('#cfg-save');
      assert.equal(await p.text('#status-text'), 'Save failed: Failed to save credentials: Failed to save password to keyring: locked');
      assert.equal(await p.visible('#config-modal'), true);
    });

    it('opens even when the settings cannot be read', async () => {
      const p = await suite.open({ handlers: {} });
      await p.dismissSplash();
      await p.page.evaluate(() => (document.getElementById('cfg-url').value = 'typed before'));
      p.bridge.handlers.get_config = () => Promise.reject('credential store unavailable');
      await p.press('Escape');
      assert.equal(await p.visible('#config-modal'), true);
      assert.equal(await p.value('#cfg-url'), 'typed before');
      assert.ok(suite.console.some((m) => m.text.includes('Failed to load config:')));
    });

    test('hints at the gateway address the program uses when the field is left empty', () => {
      const html = readFileSync(FRONTEND_DIR + 'index.html', 'utf8');
      const header = readFileSync(FRONTEND_DIR + '../core/src/ibkr/connect.hpp', 'utf8');
      const fallback = header.match(/DEFAULT_GATEWAY_ADDRESS = "([^"]+)"/)[1];
      assert.equal(html.match(/id="cfg-gateway"[^>]*placeholder="([^"]*)"/)[1], fallback);
    });

    it('draws the password eye itself, needing no font to have a glyph for it', async () => {
      const p = await openDialog();
      await p.selectOption('#cfg-broker', 'dxtrade');
      const eye = await p.$eval('#cfg-pass-toggle', (b) => {
        const svg = b.querySelector('svg');
        const r = svg && svg.getBoundingClientRect();
        return { text: b.textContent.trim(), drawn: svg ? svg.querySelectorAll('path, circle').length : 0, size: r ? [r.width, r.height] : null };
      });
      assert.deepEqual(eye, { text: '', drawn: 2, size: [16, 16] });
    });

    it('forgets the typed password and hides it again whenever it closes', async () => {
      const closings = [
        ['Cancel', (p) => p.click('#cfg-cancel')],
        ['Escape', (p) => p.press('Escape')],
        ['Save', (p) => p.click('#cfg-save')],
      ];
      const p = await openDialog();
      for (const [name, close] of closings) {
        if (!(await p.visible('#config-modal'))) await p.press('Escape');
        await p.selectOption('#cfg-broker', 'dxtrade');
        await p.fill('#cfg-pass', 'hunter2');
        await p.click('#cfg-pass-toggle');
        assert.equal(await p.getAttribute('#cfg-pass', 'type'), 'text');
        await close(p);
        assert.equal(await p.visible('#config-modal'), false, name);
        assert.deepEqual([await p.value('#cfg-pass'), await p.getAttribute('#cfg-pass', 'type')], ['', 'password'], name);
        await p.press('Escape');
        assert.equal(await p.value('#cfg-pass'), '', name);
        await p.press('Escape');
      }
    });

  });
}
