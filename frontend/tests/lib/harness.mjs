// One browser and one page for the whole suite: each test reloads the page with a fresh stub
// bridge (per-command handlers, a call log) and a paused fake clock that only the test advances.
import assert from 'node:assert/strict';
import { launchChromium } from './browser.mjs';
import { startServer } from './server.mjs';

export const VERSION = '0.9.310 (5e1d2a90)';
// 2026-03-02T14:30:00Z: the fake clock's start on every load.
export const T0 = Date.UTC(2026, 2, 2, 14, 30, 0);

export const DEFAULT_CONFIG = {
  broker_type: 'dxtrade',
  base_url: '',
  username: '',
  password: '',
  gateway_address: '',
  client_id: null,
  account_id: '',
  allow_live: false,
  theme: null,
};

const DEFAULT_HANDLERS = {
  get_hotkeys: () => [],
  get_config: () => ({ ...DEFAULT_CONFIG }),
  get_state: () => ({ connected: false, account: null, state: null }),
  get_version: () => VERSION,
  connect: () => null,
  disconnect: () => null,
  refresh: () => null,
  switch_account: () => null,
  save_config: () => null,
  save_theme: () => null,
  search_symbol: () => null,
  place_order: () => 'ok',
  cancel_order: () => 'ok',
  close_symbol_position: () => 'ok',
  subscribe_quotes: () => null,
  close_window: () => null,
  get_short_locate_destinations: () => [],
  request_short_locate: () => null,
  accept_short_locate: () => null,
  decline_short_locate: () => null,
};

// The bridge the window host injects, as a stub: invoke goes to the Node side's handlers (through
// JSON, as the real bridge sends it); listen keeps handlers the tests call with emit.
const STUB_BRIDGE = `(() => {
  const listeners = new Map();
  window.__stub = { cspViolations: [] };
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__stub.cspViolations.push(e.violatedDirective + ' ' + e.blockedURI);
  });
  // Invokes whose reply has not yet reached the page's own code.
  window.__stub.inflight = 0;
  window.__QUILLMAR__ = {
    invoke(cmd, args) {
      const wire = args === undefined ? null : JSON.parse(JSON.stringify(args));
      window.__stub.inflight++;
      return window.__stubInvoke(cmd, wire).then((r) => {
        window.__stub.inflight--;
        return r.ok ? r.value : Promise.reject(r.error);
      });
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
      return Promise.resolve(() => {});
    },
  };
  window.__stubEmit = (event, payload) => {
    for (const h of listeners.get(event) || []) h({ event, payload });
  };
})();`;

class Bridge {
  constructor(handlers) {
    this.handlers = { ...DEFAULT_HANDLERS, ...handlers };
    this.calls = [];
    // Calls whose handler returned a held() reply the test has not given yet.
    this.held = 0;
  }

  async invoke(cmd, args) {
    const call = { cmd, args };
    this.calls.push(call);
    const handler = this.handlers[cmd];
    if (!handler) return { ok: false, error: `Command ${cmd} not found` };
    try {
      let value = handler(args, call);
      if (value && value.held) {
        this.held++;
        try {
          value = await value.promise;
        } finally {
          this.held--;
        }
      } else {
        value = await value;
      }
      return { ok: true, value: value === undefined ? null : value };
    } catch (err) {
      return { ok: false, error: typeof err === 'string' ? err : String(err && err.message ? err.message : err) };
    }
  }

  // Arguments of every call of `cmd`, in order.
  args(cmd) {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  count(cmd) {
    return this.calls.filter((c) => c.cmd === cmd).length;
  }

  commands() {
    return this.calls.map((c) => c.cmd);
  }
}

// A reply the test gives later: handler returns held.reply; held.resolve(v) / held.reject(text).
export function held() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { reply: { held: true, promise }, resolve, reject };
}

export class Suite {
  async start() {
    this.server = await startServer();
    this.browser = await launchChromium();
    this.context = await this.browser.newContext({
      locale: 'en-US',
      timezoneId: 'UTC',
      viewport: { width: 1000, height: 620 },
    });
    this.page = await this.context.newPage();
    this.page.setDefaultTimeout(5000);
    await this.page.addInitScript(STUB_BRIDGE);
    await this.page.exposeFunction('__stubInvoke', (cmd, args) => this.bridge.invoke(cmd, args));
    this.page.on('pageerror', (err) => this.errors.push(String(err && err.stack ? err.stack : err)));
    this.page.on('console', (msg) => this.console.push({ type: msg.type(), text: msg.text() }));
    // The installed clock runs until paused: start it well before T0 so the pause is ahead of it.
    await this.page.clock.install({ time: T0 - 3_600_000 });
    await this.page.clock.pauseAt(T0);
  }

  async stop() {
    await this.browser?.close();
    await this.server?.close();
  }

  // Loads the page with these command handlers and waits until its start-up has settled.
  async open({ handlers = {}, csp = true } = {}) {
    this.bridge = new Bridge(handlers);
    this.errors = [];
    this.console = [];
    await this.page.clock.setSystemTime(T0);
    await this.page.goto(csp ? this.server.url : this.server.noCspUrl);
    await this.settle();
    return new PageDriver(this);
  }

  // Waits until every command the page invoked has had its reply handled, but for the held ones.
  // A look at the page runs after the microtasks of what came before it, so commands the page
  // invokes on a reply are counted in the same look.
  async settle() {
    for (let i = 0; i < 500; i++) {
      const inflight = await this.page.evaluate(() => window.__stub.inflight);
      if (inflight === this.bridge.held) return;
      await new Promise((r) => setTimeout(r, 1));
    }
    throw new Error('page did not settle');
  }

  // Every test ends here: no script error and no content-security-policy violation on the page.
  async checkClean() {
    const violations = await this.page.evaluate(() => window.__stub.cspViolations);
    assert.deepEqual(this.errors, [], 'page errors');
    assert.deepEqual(violations, [], 'CSP violations');
  }
}

export class PageDriver {
  constructor(suite) {
    this.suite = suite;
    this.page = suite.page;
    this.bridge = suite.bridge;
  }

  settle() {
    return this.suite.settle();
  }

  async emit(event, payload) {
    await this.page.evaluate(([e, p]) => window.__stubEmit(e, p), [event, payload]);
    await this.settle();
  }

  async tick(ms) {
    await this.page.clock.runFor(ms);
    await this.settle();
  }

  async press(key) {
    await this.page.keyboard.press(key);
    await this.settle();
  }

  // Holds a key down through `repeats` auto-repeats, then releases it.
  async hold(key, repeats = 3) {
    const parts = key.split('+');
    const main = parts.pop();
    for (const m of parts) await this.page.keyboard.down(m);
    for (let i = 0; i <= repeats; i++) await this.page.keyboard.down(main);
    await this.page.keyboard.up(main);
    for (const m of parts.reverse()) await this.page.keyboard.up(m);
    await this.settle();
  }

  // The element helpers below read and act in the page's own world with plain evaluations:
  // Playwright's selector helpers set up an injected script in every new document, which costs
  // more than the rest of a test's load.

  // fn(element, arg) for the first element matching `selector`, run in the page.
  $eval(selector, fn, arg) {
    return this.page.evaluate(`(${fn})(document.querySelector(${JSON.stringify(selector)}), ${JSON.stringify(arg)})`);
  }

  // fn(elements, arg) for every element matching `selector`.
  $$eval(selector, fn, arg) {
    return this.page.evaluate(`(${fn})([...document.querySelectorAll(${JSON.stringify(selector)})], ${JSON.stringify(arg)})`);
  }

  // Takes the focus out of the inputs, so keys reach the page's hotkeys.
  async blur() {
    await this.page.evaluate(() => document.activeElement && document.activeElement.blur());
  }

  // A real mouse click in the middle of the element.
  async click(selector) {
    const box = await this.box(selector);
    await this.page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await this.settle();
  }

  box(selector) {
    return this.$eval(selector, (n) => {
      n.scrollIntoView({ block: 'nearest' });
      const r = n.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    });
  }

  // Focuses the field and gives it this value, as typing would (an input event).
  async fill(selector, value) {
    await this.$eval(selector, (n, v) => {
      n.focus();
      n.value = v;
      n.dispatchEvent(new Event('input', { bubbles: true }));
    }, value);
    await this.settle();
  }

  async selectOption(selector, value) {
    await this.$eval(selector, (n, v) => {
      n.value = v;
      n.dispatchEvent(new Event('input', { bubbles: true }));
      n.dispatchEvent(new Event('change', { bubbles: true }));
    }, value);
    await this.settle();
  }

  async uncheck(selector) {
    await this.$eval(selector, (n) => n.checked && n.click());
    await this.settle();
  }

  focus(selector) {
    return this.$eval(selector, (n) => n.focus());
  }

  text(selector) {
    return this.$eval(selector, (n) => n.textContent);
  }

  value(selector) {
    return this.$eval(selector, (n) => n.value);
  }

  getAttribute(selector, name) {
    return this.$eval(selector, (n, a) => n.getAttribute(a), name);
  }

  isDisabled(selector) {
    return this.$eval(selector, (n) => n.disabled);
  }

  isChecked(selector) {
    return this.$eval(selector, (n) => n.checked);
  }

  hasClass(selector, cls) {
    return this.$eval(selector, (n, c) => n.classList.contains(c), cls);
  }

  // Shown on the page: it has a box (no hidden ancestor) and is not visibility: hidden.
  visible(selector) {
    return this.$eval(selector, (n) => n.getClientRects().length > 0 && getComputedStyle(n).visibility !== 'hidden');
  }

  // The text of every cell, row by row.
  rows(bodySelector) {
    return this.$$eval(`${bodySelector} tr`, (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
  }

  focusedId() {
    return this.page.evaluate(() => document.activeElement && document.activeElement.id);
  }

  // Lets the start-up overlay close by itself, so keys reach the page; the wall clock then reads T0
  // again, so times the test builds from T0 are as seen by the page.
  async dismissSplash() {
    await this.tick(4300);
    await this.page.clock.setSystemTime(T0);
  }
}

// ---- records ----

export function makeState(parts = {}) {
  return {
    current_account: null,
    accounts: [],
    metrics: null,
    positions: [],
    orders: [],
    instruments: [],
    prices: {},
    connected: false,
    status: 'Connected',
    short_locate_requests: [],
    ...parts,
  };
}

export const PAPER = {
  id: 'A1',
  accountCode: 'PAPER1',
  cashType: 'MARGIN',
  currency: 'USD',
  paperMoney: true,
  tradeAssetTypes: ['STOCK', 'OPTION'],
};

export function quote(symbol, bid, ask, last = null) {
  return { symbol, bid, ask, last, timestamp: null, volume: null };
}

export function metrics(fields = {}) {
  return {
    availableFunds: null,
    openPl: null,
    equity: null,
    initialMargin: null,
    maintenanceMargin: null,
    netLiquidation: null,
    cashWithoutLoan: null,
    stockBuyingPower: null,
    settledFunds: null,
    dayClosedPl: null,
    dayNetPl: null,
    dayOpenPl: null,
    ...fields,
  };
}

export function position(symbol, quantity, fields = {}) {
  return {
    uid: null,
    accountId: 'A1',
    userLogin: null,
    symbol,
    positionKey: { instrumentId: null, positionCode: symbol },
    quantity,
    cost: null,
    costBasis: null,
    openCost: null,
    marginRate: null,
    time: null,
    modifiedTime: null,
    takeProfit: null,
    stopLoss: null,
    ...fields,
  };
}

export function order(fields = {}) {
  return {
    account: 'A1',
    orderId: null,
    orderCode: null,
    clientOrderId: null,
    actionCode: null,
    type: 'LIMIT',
    instrument: 'AAPL',
    status: 'WORKING',
    side: 'BUY',
    tif: 'DAY',
    issueTime: null,
    transactionTime: null,
    orderChainId: null,
    rejectReason: null,
    timeInForce: null,
    version: 1,
    legCount: 1,
    finalStatus: null,
    legs: null,
    quantity: 1,
    limitPrice: null,
    averagePrice: null,
    filledQuantity: null,
    remainingQuantity: null,
    ...fields,
  };
}

// A final, filled order with its first leg's position effect.
export function fill(chain, side, effect, qty, price, time, fields = {}) {
  return order({
    orderChainId: chain,
    orderId: chain,
    side,
    quantity: qty,
    filledQuantity: qty,
    averagePrice: price,
    status: 'FILLED',
    transactionTime: time,
    legs: [{ instrument: 'AAPL', positionEffect: effect, price: null, legRatio: 1, quantity: qty, filledQuantity: qty, remainingQuantity: 0, averagePrice: price }],
    ...fields,
  });
}

export function locate(id, status, fields = {}) {
  return {
    id,
    symbol: 'GME',
    requestedQuantity: 1000,
    destination: 'ALPHA_SHORT_LOCATE',
    status,
    quote: null,
    createdAt: '2026-03-02T14:29:00Z',
    ...fields,
  };
}

export function locateQuote(secondsFromT0, fields = {}) {
  return {
    availableQuantity: 1500,
    ratePerShare: 0.0125,
    totalCost: 12.5,
    expiresAt: new Date(T0 + secondsFromT0 * 1000).toISOString(),
    ...fields,
  };
}

// Handlers for a page that starts connected with this state.
export function connectedStart(state, account = 'A1') {
  return { get_state: () => ({ connected: true, account, state }) };
}

// `test` for page tests: the test fails too when the page threw or broke its security policy.
import { test } from 'node:test';

export function pageTester(suite) {
  return (name, fn) =>
    test(name, async () => {
      await fn();
      await suite.checkClean();
    });
}
