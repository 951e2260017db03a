// Render cost of a state-update in headless Chromium: a snapshot of 1,000 orders and 100
// positions handed to the page as JSON text, parsed, applied and laid out, timed per update.
// Scenarios: quote-tick (only quotes and metrics change, the common case: every tick emits one),
// orders-change (5 orders get a new version per update), all-change (every order changes: the
// first snapshot of a session, redrawn again and again).
// Usage: node bench/render.mjs [updates per scenario, default 300]
import { launchChromium } from '../tests/lib/browser.mjs';
import { startServer } from '../tests/lib/server.mjs';

const UPDATES = Number(process.argv[2] || 300);
const WARMUP = 30;

// A bridge that answers the page's start-up and lets the measurement emit events.
const BRIDGE = `(() => {
  const listeners = new Map();
  const replies = {
    get_hotkeys: [],
    get_config: { broker_type: 'dxtrade', base_url: '', username: '', password: '', gateway_address: '',
      client_id: null, account_id: '', allow_live: false, theme: null },
    get_state: { connected: false, account: null, state: null },
    get_version: 'bench',
  };
  window.__QUILLMAR__ = {
    invoke: (cmd) => (cmd in replies ? Promise.resolve(replies[cmd]) : Promise.resolve(null)),
    listen: (event, handler) => {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
      return Promise.resolve(() => {});
    },
  };
  window.__emit = (event, payload) => { for (const h of listeners.get(event) || []) h({ event, payload }); };
})();`;

// Runs in the page: builds the snapshots, then times parse + apply + layout of each.
function measure({ updates, warmup, scenario }) {
  const symbols = Array.from({ length: 100 }, (_, i) => `SYM${String(i).padStart(3, '0')}`);
  const account = { id: 'A1', accountCode: 'PAPER1', cashType: 'MARGIN', currency: 'USD', paperMoney: true, tradeAssetTypes: ['STOCK'] };
  const base = Date.UTC(2026, 2, 2, 14, 30, 0);
  const statuses = ['WORKING', 'FILLED', 'CANCELLED', 'PARTIAL', 'FILLED'];
  function makeOrder(i, version) {
    const sym = symbols[i % symbols.length];
    const status = statuses[(i + version) % statuses.length];
    const filled = status === 'FILLED' ? 100 : 0;
    return {
      account: 'A1', orderId: `O${i}`, orderCode: `OC${i}`, clientOrderId: `C${i}`, actionCode: null, type: i % 3 ? 'LIMIT' : 'MARKET',
      instrument: sym, status, side: i % 2 ? 'SELL' : 'BUY', tif: 'DAY', issueTime: new Date(base - (1000 - i) * 20000).toISOString(),
      transactionTime: new Date(base - (1000 - i) * 20000 + version * 1000).toISOString(), orderChainId: `CH${i}`, rejectReason: null,
      timeInForce: 'DAY', version, legCount: 1, finalStatus: status === 'FILLED' || status === 'CANCELLED',
      legs: [{ instrument: sym, positionEffect: i % 4 < 2 ? 'OPENING' : 'CLOSING', price: 100 + (i % 50), legRatio: 1, quantity: 100,
        filledQuantity: filled, remainingQuantity: 100 - filled, averagePrice: filled ? 100 + (i % 50) + version * 0.01 : null }],
      quantity: 100, limitPrice: 100 + (i % 50), averagePrice: filled ? 100 + (i % 50) + version * 0.01 : null,
      filledQuantity: filled, remainingQuantity: 100 - filled,
    };
  }
  const positions = symbols.map((sym, i) => ({
    uid: `U${i}`, accountId: 'A1', userLogin: 'trader', symbol: sym, positionKey: { instrumentId: String(i), positionCode: sym },
    quantity: (i % 7) * 100 - 300, cost: 10000 + i, costBasis: 100 + i / 100, openCost: 10000, marginRate: 0.25,
    time: base, modifiedTime: base, takeProfit: null, stopLoss: null,
  }));
  const instruments = symbols.map((sym, i) => ({
    id: String(i), symbol: sym, description: `${sym} Corp`, type: 'STOCK', subtype: null, currency: 'USD', tradingHours: null,
    currencyPrecision: 2, precision: 2, quantityPrecision: 0, pipsSize: 0.01, quantityIncrement: 1, priceIncrement: 0.01,
    lotSize: 1, multiplier: 1, open: true, additionalFields: { VELOCITY_EASY_TO_BORROW: i % 2 ? 'true' : 'false' },
  }));
  const versions = new Array(1000).fill(1);
  function snapshot(n) {
    if (scenario === 'orders-change') for (let k = 0; k < 5; k++) versions[(n * 5 + k) % 1000]++;
    if (scenario === 'all-change') versions.fill(n + 2);
    const prices = {};
    for (let i = 0; i < symbols.length; i++) {
      const mid = 100 + i + ((n + i) % 10) * 0.01;
      prices[symbols[i]] = { symbol: symbols[i], bid: mid - 0.01, ask: mid + 0.01, last: mid, timestamp: base + n, volume: 1000 + n };
    }
    return JSON.stringify({
      state: {
        current_account: account, accounts: [account, { ...account, id: 'A2', paperMoney: false }],
        metrics: { availableFunds: 1e5, openPl: (n % 20) - 10, equity: 1e5 + n, initialMargin: 5e4, maintenanceMargin: 4e4,
          netLiquidation: 1e5, cashWithoutLoan: 1e5, stockBuyingPower: 4e5, settledFunds: 1e5, dayClosedPl: 12.5, dayNetPl: 1, dayOpenPl: 1 },
        positions, orders: versions.map((v, i) => makeOrder(i, v)), instruments, prices,
        connected: true, status: 'Connected', short_locate_requests: [],
      },
    });
  }
  const texts = Array.from({ length: updates + warmup }, (_, n) => snapshot(n));
  const parse = [];
  const script = [];
  const total = [];
  for (let n = 0; n < texts.length; n++) {
    const t0 = performance.now();
    const payload = JSON.parse(texts[n]);
    const t1 = performance.now();
    window.__emit('state-update', payload);
    const t2 = performance.now();
    // Reading a layout figure makes the browser do the style and layout work of this update now.
    void document.body.offsetHeight;
    const t3 = performance.now();
    if (n >= warmup) {
      parse.push(t1 - t0);
      script.push(t2 - t1);
      total.push(t3 - t0);
    }
  }
  const rows = document.querySelectorAll('#orders-body tr').length;
  return { bytes: texts[0].length, parse, script, total, rows };
}

function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  const at = (q) => v[Math.min(v.length - 1, Math.ceil(q * v.length) - 1)];
  return { median: at(0.5), p99: at(0.99), max: v[v.length - 1] };
}

const server = await startServer();
const browser = await launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: 1000, height: 620 } });
  page.on('pageerror', (err) => {
    throw err;
  });
  await page.addInitScript(BRIDGE);
  console.log(`state-update with 1,000 orders and 100 positions: ${UPDATES} updates per scenario after ${WARMUP} warm-up`);
  console.log('times in ms; total = JSON.parse + the page applying the update + style and layout');
  console.log('scenario         payload  parse p50  script p50  total p50  total p99  total max');
  for (const scenario of ['quote-tick', 'orders-change', 'all-change']) {
    await page.goto(server.url);
    await page.evaluate(() => window.__emit('connection-status', { connected: true, account: 'A1', status: 'Connected' }));
    const r = await page.evaluate(measure, { updates: UPDATES, warmup: WARMUP, scenario });
    if (r.rows !== 1000) throw new Error(`expected 1000 order rows, drew ${r.rows}`);
    const p = stats(r.parse);
    const s = stats(r.script);
    const t = stats(r.total);
    const f = (v) => v.toFixed(2).padStart(9);
    console.log(
      `${scenario.padEnd(15)} ${(r.bytes / 1024).toFixed(0).padStart(4)} KiB ${f(p.median)}  ${f(s.median)}  ${f(t.median)}  ${f(t.p99)}  ${f(t.max)}`,
    );
  }
} finally {
  await browser.close();
  await server.close();
}
