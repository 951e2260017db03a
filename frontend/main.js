// quillmar page script: talks to the native side through the bridge the window host injects,
// draws the account state it pushes, and turns the trader's keys and clicks into commands.
// Every broker or settings text reaches the document as text only (textContent, option text,
// input value), never as markup.
(function () {
  "use strict";

  const { invoke, listen } = window.__QUILLMAR__;

  // ---- constants ----

  const THEMES = ["default", "terminal", "cyberpunk", "blood", "metal"];
  const THEME_LABELS = ["Default", "Terminal Green", "Neon Cyberpunk", "Blood Red", "Metal"];
  const FINAL_ORDER_STATUSES = new Set(["FILLED", "COMPLETED", "CANCELLED", "CANCELED", "REJECTED", "EXPIRED"]);
  const FINISHED_LOCATE_STATUSES = new Set(["ACCEPTED", "DECLINED", "EXPIRED", "FAILED"]);
  const ACTION_LABELS = {
    limit_buy: "Limit Buy",
    limit_sell: "Limit Sell",
    market_buy: "Market Buy",
    market_sell: "Market Sell",
    close_position: "Close Position",
    close_half: "Close Half",
    fill_half_bp: "50% Buying Power",
    fill_full_bp: "100% Buying Power",
  };
  const APP_KEYS = [
    ["Esc", "Config"],
    ["c", "Connect"],
    ["d", "Disconnect"],
    ["b", "Buy mode"],
    ["s", "Sell mode"],
    ["l", "Locate pane"],
    ["r", "Refresh"],
    ["t", "Cycle theme"],
    ["?", "This screen"],
  ];
  // Built-in keys that act once per press: holding one must not repeat the action.
  const NO_REPEAT_KEYS = new Set(["c", "d", "t", "r", "b", "s", "l"]);
  const MIDDLE_DOT = " \u00b7 ";
  const ELLIPSIS = "\u2026";

  const SYMBOL_LOOKUP_DELAY_MS = 350;
  const STAMP_DELAY_MS = 1000;
  const SPLASH_SHOW_MS = 4000;
  const SPLASH_ARM_MS = 50;
  const SPLASH_FADE_MS = 300;
  const COUNTDOWN_TICK_MS = 1000;
  const CLOSE_PRICE_OFFSET = 0.05;
  const MIN_SECTION_SHARE = 0.15;

  // ---- page state ----

  let connected = false;
  let connectPending = false;
  let configModalOpen = false;
  let currentBrokerLabel = "Disconnected";
  let splashOpen = false;
  let hotkeyMap = new Map();
  let updatePending = false;
  let stampTimer = null;
  let sessionOrders = new Map();
  let currentPrices = {};
  let currentMetrics = null;
  let cachedPositions = {};
  let statusAccount = null;
  let locatePaneOpen = false;
  let activeLocate = null;
  let locateHistory = [];
  let locateCountdownTimer = null;
  let countdownExpiresAt = null;
  // Locate ids the trader accepted or declined, or that the page declined at expiry: never
  // declined automatically (again), and never shown as an open offer again.
  const settledLocateIds = new Set();
  let symbolTimer = null;
  // Bumped on every symbol change and every lookup, so a reply to an older lookup is dropped.
  let symbolGeneration = 0;
  let shownSymbolText = "";
  let splashTimer = null;
  let splashArmTimer = null;
  let splashFadeTimer = null;
  let splashKeyListener = null;
  let currentThemeIndex = 0;

  // ---- elements ----

  const $ = (id) => document.getElementById(id);
  const el = {
    connectBtn: $("connect-btn"),
    statusDot: $("status-dot"),
    statusText: $("status-text"),
    locateToggle: $("locate-toggle"),
    accountSelect: $("account-select"),
    accountDesc: $("account-desc"),
    mEquity: $("m-equity"),
    mBp: $("m-bp"),
    mOpenPl: $("m-openpl"),
    mDayRpl: $("m-dayrpl"),
    mMargin: $("m-margin"),
    orderBar: $("order-bar"),
    obSymbol: $("ob-symbol"),
    obBorrow: $("ob-borrow"),
    obSymbolName: $("ob-symbol-name"),
    obQuote: $("ob-quote"),
    obBuy: $("ob-buy"),
    obSell: $("ob-sell"),
    obType: $("ob-type"),
    obQty: $("ob-qty"),
    obPrice: $("ob-price"),
    obTif: $("ob-tif"),
    obSend: $("ob-send"),
    obStatus: $("ob-status"),
    mainArea: $("main-area"),
    positionsSection: $("positions-section"),
    posCount: $("pos-count"),
    positionsTable: $("positions-table"),
    positionsBody: $("positions-body"),
    positionsEmpty: $("positions-empty"),
    resizeHandle: $("resize-handle"),
    ordersSection: $("orders-section"),
    ordCount: $("ord-count"),
    ordersTable: $("orders-table"),
    ordersBody: $("orders-body"),
    ordersEmpty: $("orders-empty"),
    locatePane: $("locate-pane"),
    locateClose: $("locate-close"),
    locateForm: $("locate-form"),
    locSymbol: $("loc-symbol"),
    locQty: $("loc-qty"),
    locDest: $("loc-dest"),
    locSubmit: $("loc-submit"),
    locStatus: $("loc-status"),
    locateQuote: $("locate-quote"),
    lqSymbol: $("lq-symbol"),
    lqCountdown: $("lq-countdown"),
    lqAvail: $("lq-avail"),
    lqRate: $("lq-rate"),
    lqTotal: $("lq-total"),
    lqAccept: $("lq-accept"),
    lqDecline: $("lq-decline"),
    locateTable: $("locate-table"),
    locateBody: $("locate-body"),
    locateEmpty: $("locate-empty"),
    lastUpdate: $("last-update"),
    splash: $("hotkey-splash"),
    splashAppKeys: $("splash-app-keys"),
    splashTradeKeys: $("splash-trade-keys"),
    configModal: $("config-modal"),
    configForm: $("config-form"),
    cfgBroker: $("cfg-broker"),
    cfgDxtradeFields: $("cfg-dxtrade-fields"),
    cfgIbkrFields: $("cfg-ibkr-fields"),
    cfgUrl: $("cfg-url"),
    cfgUser: $("cfg-user"),
    cfgPass: $("cfg-pass"),
    cfgPassToggle: $("cfg-pass-toggle"),
    cfgAccount: $("cfg-account"),
    cfgGateway: $("cfg-gateway"),
    cfgClientId: $("cfg-client-id"),
    cfgAllowLive: $("cfg-allow-live"),
    cfgCancel: $("cfg-cancel"),
  };

  // Status texts are cut to one line when long: each shows its whole text as its hover title.
  const titledTexts = [el.statusText, el.obStatus, el.obSymbolName, el.locStatus, el.accountDesc];
  const titleKeeper = new MutationObserver(() => {
    for (const node of titledTexts) {
      if (node.title !== node.textContent) node.title = node.textContent;
    }
  });
  for (const node of titledTexts) titleKeeper.observe(node, { childList: true, characterData: true, subtree: true });

  // ---- shared helpers ----

  const isNum = (v) => typeof v === "number" && Number.isFinite(v);

  function fmt(val) {
    return isNum(val) ? val.toFixed(2) : "--";
  }

  // A number with fixed decimals, or "--" when the broker left it out.
  function fixed(val, digits) {
    return isNum(val) ? val.toFixed(digits) : "--";
  }

  function td(tr, text, cls) {
    const cell = document.createElement("td");
    cell.textContent = text;
    if (cls) cell.className = cls;
    tr.appendChild(cell);
    return cell;
  }

  // A table's entry for a name the broker or the settings gave: its own entries only, so a name
  // such as "toString" finds nothing rather than what every object inherits.
  function ownEntry(table, name) {
    return typeof name === "string" && Object.hasOwn(table, name) ? table[name] : undefined;
  }

  function show(node, visible) {
    node.classList.toggle("hidden", !visible);
  }

  function errorText(err) {
    if (typeof err === "string") return err;
    if (err && typeof err.message === "string") return err.message;
    return String(err);
  }

  const timeFormat = new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "2-digit", second: "2-digit" });
  // Formatting is the costly part of a time cell; a day has 86,400 texts at most.
  const timeTextCache = new Map();

  // The browser's local time text of a date-time text, or "--" when it does not read as a date.
  function localTime(text) {
    if (typeof text !== "string" || text === "") return "--";
    const ms = Date.parse(text);
    if (Number.isNaN(ms)) return "--";
    const second = Math.floor(ms / 1000);
    let out = timeTextCache.get(second);
    if (out === undefined) {
      out = timeFormat.format(ms);
      if (timeTextCache.size >= 100000) timeTextCache.clear();
      timeTextCache.set(second, out);
    }
    return out;
  }

  // Shows the text of the first check that failed in `status`; true when every check passed.
  function passesChecks(status, checks) {
    for (const [ok, text] of checks) {
      if (!ok) {
        status.textContent = text;
        return false;
      }
    }
    return true;
  }

  function brokerLabel(value) {
    if (value === "dxtrade") return "dxTrade";
    if (value === "ibkr") return "IBKR";
    return String(value);
  }

  function getLimitPrice(symbol, side, offset) {
    const q = currentPrices[symbol];
    if (!q) return null;
    let base;
    if (side === "BUY") base = isNum(q.bid) && q.bid !== 0 ? q.bid : q.last;
    else base = isNum(q.ask) && q.ask !== 0 ? q.ask : q.last;
    if (!isNum(base)) return null;
    const off = isNum(offset) ? offset : 0;
    const raw = side === "BUY" ? base + off : base - off;
    return Math.round(raw * 100) / 100;
  }

  function getPositionSide(symbol) {
    return cachedPositions[symbol] > 0 ? "SELL" : "BUY";
  }

  // Tables are redrawn on every snapshot, many times a second: rows are reused, and the body is
  // touched only where rows were added, removed or moved, so a quote tick costs no layout. When
  // most rows are new, the body is built off the document and swapped in whole.
  function placeRows(body, oldList, list, created) {
    if (created * 2 > list.length) {
      const frag = document.createDocumentFragment();
      for (const tr of list) frag.appendChild(tr);
      body.replaceChildren(frag);
      return;
    }
    const kept = new Set(list);
    for (const tr of oldList) if (!kept.has(tr)) tr.remove();
    let child = body.firstChild;
    for (const tr of list) {
      if (child === tr) child = child.nextSibling;
      else body.insertBefore(tr, child);
    }
    while (child) {
      const following = child.nextSibling;
      child.remove();
      child = following;
    }
  }

  // Rows without a key of their own (positions): a row is reused while its signature, the values
  // it shows, stays the same.
  function makeRowCache() {
    return { rows: new Map(), list: [] };
  }

  function syncRows(body, cache, sigs, build) {
    const next = new Map();
    const list = new Array(sigs.length);
    let created = 0;
    for (let i = 0; i < sigs.length; i++) {
      const sig = sigs[i];
      let tr = next.has(sig) ? undefined : cache.rows.get(sig);
      if (!tr) {
        tr = build(i);
        created++;
      }
      next.set(sig, tr);
      list[i] = tr;
    }
    placeRows(body, cache.list, list, created);
    cache.rows = next;
    cache.list = list;
  }

  function clearRows(body, cache) {
    cache.rows = new Map();
    cache.list = [];
    body.replaceChildren();
  }

  // ---- column widths ----

  // Numbers, statuses and times are never cut: their columns get at least the width of their widest
  // text (or header). Symbol, side and type columns may give way down to a few characters. The
  // widths go to the style sheet as --col-N (and their sum as --cols) on the table.
  const WHOLE = "whole";
  const SHRINK = "shrink";
  const SHRINK_CHARS = 6;
  // A canvas measures a text in a font without laying anything out.
  const measureContext = document.createElement("canvas").getContext("2d");
  const textWidths = new Map();
  let measuredFont = null;
  const tableFonts = new WeakMap();
  const appliedWidths = new WeakMap();

  function fontOf(node) {
    const cs = getComputedStyle(node);
    return cs.fontStyle + " " + cs.fontWeight + " " + cs.fontSize + " " + cs.fontFamily;
  }

  // Widths by font, then by text: a snapshot looks up every cell's text.
  function widthsIn(font) {
    let widths = textWidths.get(font);
    if (!widths) textWidths.set(font, (widths = new Map()));
    return widths;
  }

  function textWidth(widths, font, text) {
    let width = widths.get(text);
    if (width === undefined) {
      // Setting the font parses it: only when it changes.
      if (measuredFont !== font) measureContext.font = measuredFont = font;
      width = measureContext.measureText(text).width;
      if (widths.size >= 20000) widths.clear();
      widths.set(text, width);
    }
    return width;
  }

  // kinds: WHOLE, SHRINK or null (left to the style sheet) per column; rows: each row's cell texts.
  function fitColumns(table, kinds, rows) {
    let fonts = tableFonts.get(table);
    const firstRow = table.tBodies[0].rows[0];
    if (!fonts || (!fonts.cell && firstRow)) {
      fonts = { head: fontOf(table.tHead.rows[0].cells[0]), cell: firstRow ? fontOf(firstRow.cells[0]) : null };
      tableFonts.set(table, fonts);
    }
    const heads = table.tHead.rows[0].cells;
    const headWidths = widthsIn(fonts.head);
    const cellWidths = fonts.cell ? widthsIn(fonts.cell) : null;
    let total = 0;
    const widths = kinds.map((kind, i) => {
      if (!kind) return null;
      let width = textWidth(headWidths, fonts.head, heads[i].textContent.toUpperCase());
      if (cellWidths) {
        for (const texts of rows) {
          const text = texts[i];
          if (text) width = Math.max(width, textWidth(cellWidths, fonts.cell, text));
        }
        if (kind === SHRINK) width = Math.min(width, textWidth(cellWidths, fonts.cell, "0".repeat(SHRINK_CHARS)));
      }
      // A pixel more than measured: sub-pixel text may round up in the layout.
      width = Math.ceil(width) + 1;
      total += width;
      return width;
    });
    const key = widths.join();
    if (appliedWidths.get(table) === key) return;
    appliedWidths.set(table, key);
    widths.forEach((width, i) => {
      if (width !== null) table.style.setProperty("--col-" + (i + 1), width + "px");
    });
    table.style.setProperty("--cols", total + "px");
  }

  // ---- themes ----

  function applyTheme(themeName) {
    if (!themeName || themeName === "default") {
      document.documentElement.removeAttribute("data-theme");
    } else {
      document.documentElement.setAttribute("data-theme", themeName);
    }
    const idx = THEMES.indexOf(themeName || "default");
    currentThemeIndex = idx < 0 ? 0 : idx;
  }

  function cycleTheme() {
    currentThemeIndex = (currentThemeIndex + 1) % THEMES.length;
    const name = THEMES[currentThemeIndex];
    applyTheme(name);
    invoke("save_theme", { theme: name }).catch((err) => console.error("Failed to save theme:", err));
    el.obStatus.textContent = "Theme: " + THEME_LABELS[currentThemeIndex];
  }

  // ---- connection ----

  function setConnectedLook(isConnected) {
    el.statusDot.className = isConnected ? "connected" : "disconnected";
    el.connectBtn.textContent = isConnected ? "Disconnect" : "Connect";
    el.connectBtn.className = isConnected ? "connected" : "";
    show(el.orderBar, isConnected);
    show(el.accountSelect, isConnected);
  }

  // Quotes, position sizes and buying power of one session and account: hotkeys price and size
  // from these, so they never outlive the connection or the account they came from.
  function clearTradingCaches() {
    currentPrices = {};
    cachedPositions = {};
    currentMetrics = null;
  }

  async function handleConnect() {
    if (connectPending) return;
    connectPending = true;
    el.connectBtn.disabled = true;
    try {
      const cfg = await invoke("get_config", {});
      el.cfgBroker.value = (cfg && cfg.broker_type) || "dxtrade";
      currentBrokerLabel = brokerLabel(el.cfgBroker.value);
      el.statusText.textContent = "Connecting to " + currentBrokerLabel + ELLIPSIS;
      await invoke("connect", {});
    } catch (err) {
      connectPending = false;
      el.statusText.textContent = "Error: " + errorText(err);
      el.connectBtn.disabled = false;
      return;
    }
    connectPending = false;
    invoke("get_short_locate_destinations", {}).then(
      (codes) => {
        if (Array.isArray(codes) && codes.length > 0) updateLocateDestinations(codes);
      },
      () => {},
    );
  }

  async function handleDisconnect() {
    el.connectBtn.disabled = true;
    clearSessionOrders();
    try {
      await invoke("disconnect", {});
    } catch (err) {
      el.statusText.textContent = "Error: " + errorText(err);
    }
    el.connectBtn.disabled = false;
  }

  async function handleRefresh() {
    el.statusText.textContent = "Refreshing" + ELLIPSIS;
    try {
      await invoke("refresh", {});
      el.statusText.textContent = "Refreshed";
    } catch (err) {
      el.statusText.textContent = "Refresh error: " + errorText(err);
    }
  }

  function onConnectionStatus(payload) {
    const nowConnected = !!(payload && payload.connected);
    const account = payload && typeof payload.account === "string" ? payload.account : null;
    if (!nowConnected || account !== statusAccount) clearTradingCaches();
    statusAccount = nowConnected ? account : null;

    connected = nowConnected;
    if (connected) {
      currentBrokerLabel = brokerLabel(el.cfgBroker.value);
      el.statusText.textContent = currentBrokerLabel;
    } else {
      el.statusText.textContent = "Disconnected";
    }
    setConnectedLook(connected);
    el.connectBtn.disabled = connectPending && !connected;

    if (!connected) {
      el.obStatus.textContent = "";
      el.accountSelect.replaceChildren();
      delete el.accountSelect.dataset.ids;
      el.accountDesc.textContent = "";
      updateMetrics(null);
      updatePositions([]);
      renderOrderRows([], new Map());
      activeLocate = null;
      locateHistory = [];
      hideLocateQuote();
      renderLocateHistory();
      show(el.locateToggle, false);
      if (locatePaneOpen) setLocatePane(false, false);
      // A stamp still pending from the last snapshot would write the old session's time back.
      clearTimeout(stampTimer);
      stampTimer = null;
      updatePending = false;
      el.lastUpdate.textContent = "--";
    }
  }

  // ---- snapshots ----

  // The caches hotkeys price and size from: metrics, position quantities and quotes. After an
  // account switch the broker may still report the previous account for a moment: its metrics and
  // positions are not taken then.
  function takeTradingCaches(state) {
    const acct = state.current_account && state.current_account.id != null ? String(state.current_account.id) : null;
    const otherAccount = statusAccount !== null && acct !== null && acct !== statusAccount;
    if (state.metrics && !otherAccount) currentMetrics = state.metrics;
    if (Array.isArray(state.positions) && !otherAccount) {
      cachedPositions = {};
      for (const p of state.positions) {
        if (p && typeof p.symbol === "string" && p.symbol !== "") {
          cachedPositions[p.symbol] = isNum(p.quantity) ? p.quantity : 0;
        }
      }
    }
    if (state.prices && typeof state.prices === "object") {
      for (const sym of Object.keys(state.prices)) currentPrices[sym] = state.prices[sym];
    }
  }

  // The account's own view of a snapshot: caches, metrics, tables and the account selector.
  function renderAccount(state) {
    takeTradingCaches(state);
    updateMetrics(state.metrics);
    updatePositions(state.positions);
    updateOrders(state.orders);
    updateAccountInfo(state.current_account);
    updateAccountSelect(state.accounts, state.current_account);
  }

  function onStateUpdate(payload) {
    const state = payload && payload.state;
    if (!state) return;
    renderAccount(state);

    const barSymbol = el.obSymbol.value.trim().toUpperCase();
    if (state.prices && barSymbol && currentPrices[barSymbol]) updateQuoteDisplay(barSymbol);

    if (Array.isArray(state.short_locate_requests) && state.short_locate_requests.length > 0) {
      for (const req of state.short_locate_requests) {
        if (!req || req.id == null) continue;
        rememberLocate(req);
        if (req.status === "QUOTED" && req.quote) offerLocate(req);
      }
      renderLocateHistory();
    }

    if (Array.isArray(state.instruments) && barSymbol) {
      const inst = state.instruments.find((i) => i && i.symbol === barSymbol);
      if (inst && inst.additionalFields && typeof inst.additionalFields === "object") {
        const status = borrowStatusFromFields(inst.additionalFields);
        if (status !== null) setBorrowBadge(status);
      }
    }

    if (!updatePending) {
      updatePending = true;
      stampTimer = setTimeout(() => {
        stampTimer = null;
        el.lastUpdate.textContent = "Updated: " + timeFormat.format(Date.now());
        updatePending = false;
      }, STAMP_DELAY_MS);
    }
  }

  function updateAccountInfo(acct) {
    if (!acct) return;
    const parts = [];
    if (acct.accountCode) parts.push(String(acct.accountCode));
    parts.push(acct.paperMoney === true ? "Paper" : "Live");
    if (Array.isArray(acct.tradeAssetTypes) && acct.tradeAssetTypes.length > 0) {
      parts.push(acct.tradeAssetTypes.join("/"));
    }
    if (acct.currency) parts.push(String(acct.currency));
    el.accountDesc.textContent = parts.join(MIDDLE_DOT);
  }

  function updateAccountSelect(accounts, currentAccount) {
    if (!Array.isArray(accounts) || accounts.length === 0) return;
    const ids = accounts.map((a) => String(a && a.id)).join(",");
    const sel = el.accountSelect;
    if (sel.dataset.ids !== ids) {
      const frag = document.createDocumentFragment();
      for (const a of accounts) {
        const parts = [String(a && a.id)];
        if (a && a.accountCode) parts.push(String(a.accountCode));
        parts.push(a && a.paperMoney === true ? "Paper" : "Live");
        const opt = document.createElement("option");
        opt.value = String(a && a.id);
        opt.textContent = parts.join(MIDDLE_DOT);
        frag.appendChild(opt);
      }
      sel.replaceChildren(frag);
      sel.dataset.ids = ids;
    }
    if (currentAccount && currentAccount.id != null && sel.value !== String(currentAccount.id)) {
      sel.value = String(currentAccount.id);
    }
  }

  async function onAccountChosen() {
    const id = el.accountSelect.value;
    if (!id) return;
    clearSessionOrders();
    clearTradingCaches();
    el.statusText.textContent = "Switching" + ELLIPSIS;
    try {
      await invoke("switch_account", { accountId: id });
    } catch (err) {
      el.statusText.textContent = "Switch failed: " + errorText(err);
    }
  }

  function setMetric(node, text, colourBy) {
    if (node.textContent !== text) node.textContent = text;
    if (colourBy === undefined) {
      node.classList.remove("positive", "negative");
    } else {
      node.classList.toggle("positive", colourBy >= 0);
      node.classList.toggle("negative", colourBy < 0);
    }
  }

  function updateMetrics(m) {
    if (!m) {
      for (const node of [el.mEquity, el.mBp, el.mOpenPl, el.mDayRpl, el.mMargin]) setMetric(node, "--");
      return;
    }
    const dayRpl = isNum(m.dayClosedPl) ? m.dayClosedPl : 0;
    const openPl = isNum(m.openPl) ? m.openPl : 0;
    setMetric(el.mEquity, fmt(m.equity));
    setMetric(el.mDayRpl, fmt(dayRpl), dayRpl);
    setMetric(el.mBp, fmt(m.stockBuyingPower));
    setMetric(el.mOpenPl, fmt(openPl), openPl);
    setMetric(el.mMargin, fmt(m.initialMargin));
  }

  // ---- positions ----

  const positionRows = makeRowCache();
  const POSITION_COLUMN_KINDS = [SHRINK, WHOLE, WHOLE, WHOLE, null];

  function positionSymbol(p) {
    if (typeof p.symbol === "string" && p.symbol !== "") return p.symbol;
    const code = p.positionKey && p.positionKey.positionCode;
    if (typeof code === "string" && code !== "") return code;
    return "?";
  }

  function updatePositions(positions) {
    const list = Array.isArray(positions) ? positions.filter((p) => p && typeof p === "object") : [];
    el.posCount.textContent = String(list.length);
    if (list.length === 0) {
      clearRows(el.positionsBody, positionRows);
      show(el.positionsEmpty, true);
      return;
    }
    show(el.positionsEmpty, false);
    const shown = list.map((p) => {
      const qty = isNum(p.quantity) ? p.quantity : 0;
      const code = p.positionKey && typeof p.positionKey.positionCode === "string" ? p.positionKey.positionCode : "";
      return { symbol: positionSymbol(p), code, qty, cost: fmt(p.cost), basis: fmt(p.costBasis) };
    });
    const sigs = shown.map((s) => [s.symbol, s.code, s.qty, s.cost, s.basis].join("\u0000"));
    syncRows(el.positionsBody, positionRows, sigs, (i) => {
      const s = shown[i];
      const tr = document.createElement("tr");
      td(tr, s.symbol);
      td(tr, s.qty.toFixed(1), s.qty >= 0 ? "num positive" : "num negative");
      td(tr, s.cost, "num");
      td(tr, s.basis, "num");
      const action = td(tr, "", "action");
      if (s.qty !== 0) {
        const btn = document.createElement("button");
        btn.type = "button";
        btn.className = "btn-close";
        btn.textContent = "Close";
        btn.dataset.symbol = s.symbol;
        btn.dataset.code = s.code;
        action.appendChild(btn);
      }
      return tr;
    });
    fitColumns(el.positionsTable, POSITION_COLUMN_KINDS, shown.map((s) => [s.symbol, s.qty.toFixed(1), s.cost, s.basis]));
  }

  async function handleClosePosition(positionCode, symbol) {
    const side = cachedPositions[symbol.toUpperCase()] > 0 ? "SELL" : "BUY";
    const price = getLimitPrice(symbol, side, CLOSE_PRICE_OFFSET);
    try {
      await invoke("close_symbol_position", { symbol, fraction: 1.0, price });
      el.obStatus.textContent = "Closed " + symbol;
    } catch (err) {
      el.obStatus.textContent = "Close error: " + errorText(err);
    }
  }

  // ---- orders ----

  const timeCollator = new Intl.Collator();
  let ordersNewestFirst = [];
  let ordersOldestFirst = [];

  function orderKey(o) {
    if (o.orderChainId != null) return String(o.orderChainId);
    if (o.orderId != null) return String(o.orderId);
    return null;
  }

  function orderTime(o) {
    if (typeof o.transactionTime === "string" && o.transactionTime !== "") return o.transactionTime;
    if (typeof o.issueTime === "string" && o.issueTime !== "") return o.issueTime;
    return "";
  }

  function clearSessionOrders() {
    sessionOrders = new Map();
    orderRowCache = new Map();
    ordersNewestFirst = [];
    ordersOldestFirst = [];
  }

  function updateOrders(orders) {
    let reorder = false;
    if (Array.isArray(orders)) {
      for (const o of orders) {
        if (!o || typeof o !== "object") continue;
        const key = orderKey(o);
        if (key === null) continue;
        const prev = sessionOrders.get(key);
        if (!prev || orderTime(prev) !== orderTime(o)) reorder = true;
        sessionOrders.set(key, o);
      }
    }
    if (reorder || ordersNewestFirst.length !== sessionOrders.size) {
      const keys = Array.from(sessionOrders.keys());
      const times = new Map();
      for (const k of keys) times.set(k, orderTime(sessionOrders.get(k)));
      ordersOldestFirst = keys.slice().sort((a, b) => timeCollator.compare(times.get(a), times.get(b)));
      ordersNewestFirst = keys.sort((a, b) => timeCollator.compare(times.get(b), times.get(a)));
    }
    renderOrderRows(ordersNewestFirst, fifoProfitAndLoss(ordersOldestFirst));
  }

  function firstLegEffect(o) {
    const leg = Array.isArray(o.legs) && o.legs.length > 0 ? o.legs[0] : null;
    return leg && typeof leg.positionEffect === "string" ? leg.positionEffect : null;
  }

  // Profit and loss of the session's final closing orders, matched first-in-first-out against the
  // final opening orders of the same instrument.
  function fifoProfitAndLoss(oldestFirst) {
    const lots = new Map();
    const pnl = new Map();
    for (const key of oldestFirst) {
      const o = sessionOrders.get(key);
      const effect = firstLegEffect(o);
      if (effect !== "OPENING" && effect !== "CLOSING") continue;
      if (typeof o.instrument !== "string" || o.instrument === "") continue;
      if (!isNum(o.averagePrice) || !isNum(o.filledQuantity) || o.filledQuantity === 0) continue;
      if (!FINAL_ORDER_STATUSES.has(o.status)) continue;
      const filled = Math.abs(o.filledQuantity);
      let list = lots.get(o.instrument);
      if (effect === "OPENING") {
        if (!list) lots.set(o.instrument, (list = []));
        list.push({ price: o.averagePrice, remaining: filled });
        continue;
      }
      if (!list || list.length === 0) continue;
      let left = filled;
      let sum = 0;
      while (left > 0 && list.length > 0) {
        const lot = list[0];
        const matched = Math.min(left, lot.remaining);
        sum += o.side === "BUY" ? (lot.price - o.averagePrice) * matched : (o.averagePrice - lot.price) * matched;
        lot.remaining -= matched;
        left -= matched;
        if (lot.remaining <= 0.0001) list.shift();
      }
      pnl.set(key, sum);
    }
    return pnl;
  }

  // One row per order key, patched in place: a new version of an order rewrites only the cells
  // whose text or colour changed.
  const ORDER_COLUMNS = 10;
  const ACTION_COLUMN = 9;
  const ORDER_COLUMN_KINDS = [SHRINK, SHRINK, SHRINK, WHOLE, WHOLE, WHOLE, WHOLE, WHOLE, WHOLE, null];
  let orderRowCache = new Map();
  let orderRowList = [];
  // A cell's text changed since the columns were last fitted.
  let orderTextsChanged = false;

  function newOrderRow() {
    const tr = document.createElement("tr");
    const cells = [];
    for (let i = 0; i < ORDER_COLUMNS; i++) cells.push(tr.appendChild(document.createElement("td")));
    cells[ACTION_COLUMN].className = "action";
    return { tr, cells, texts: new Array(ACTION_COLUMN).fill(null), classes: new Array(ACTION_COLUMN).fill(null), time: null, final: false, cancel: null };
  }

  function setCell(row, i, text, cls) {
    if (row.texts[i] !== text) {
      // Rewriting the cell's text node is cheaper than replacing it.
      const node = row.cells[i].firstChild;
      if (node) node.nodeValue = text;
      else row.cells[i].textContent = text;
      row.texts[i] = text;
      orderTextsChanged = true;
    }
    if (row.classes[i] !== cls) {
      row.cells[i].className = cls;
      row.classes[i] = cls;
    }
  }

  function renderOrderRows(keys, pnl) {
    el.ordCount.textContent = String(keys.length);
    if (keys.length === 0) {
      orderRowList = [];
      el.ordersBody.replaceChildren();
      show(el.ordersEmpty, true);
      return;
    }
    show(el.ordersEmpty, false);
    const list = new Array(keys.length);
    let created = 0;
    for (let i = 0; i < keys.length; i++) {
      const key = keys[i];
      let row = orderRowCache.get(key);
      if (!row) {
        row = newOrderRow();
        orderRowCache.set(key, row);
        created++;
      }
      fillOrderRow(row, sessionOrders.get(key), pnl);
      list[i] = row.tr;
    }
    const resized = list.length !== orderRowList.length;
    placeRows(el.ordersBody, orderRowList, list, created);
    orderRowList = list;
    if (orderTextsChanged || resized) {
      orderTextsChanged = false;
      fitColumns(el.ordersTable, ORDER_COLUMN_KINDS, keys.map((k) => orderRowCache.get(k).texts));
    }
  }

  function fillOrderRow(row, o, pnl) {
    const chain = o.orderChainId != null ? String(o.orderChainId) : null;
    const p = chain !== null ? pnl.get(chain) : undefined;
    const side = o.side != null ? String(o.side) : "?";
    setCell(row, 0, o.instrument != null ? String(o.instrument) : "?", "");
    setCell(row, 1, side, side === "BUY" ? "buy" : "sell");
    setCell(row, 2, o.type != null ? String(o.type) : "?", "");
    setCell(row, 3, Math.abs(isNum(o.quantity) ? o.quantity : 0).toFixed(1), "num");
    setCell(row, 4, fixed(o.limitPrice, 2), "num");
    setCell(row, 5, fixed(o.averagePrice, 2), "num");
    if (p === undefined) setCell(row, 6, "--", "num");
    else setCell(row, 6, (p >= 0 ? "+" : "") + p.toFixed(2), p >= 0 ? "num pnl positive" : "num pnl negative");
    setCell(row, 7, o.status != null ? String(o.status) : "?", "");
    const time = orderTime(o);
    if (row.time !== time) {
      row.time = time;
      setCell(row, 8, localTime(time), "");
    }
    const final = FINAL_ORDER_STATUSES.has(o.status);
    if (row.final !== final) {
      row.final = final;
      row.tr.className = final ? "final" : "";
    }
    const cancel = chain !== null && !final ? chain : null;
    if (row.cancel !== cancel) {
      row.cancel = cancel;
      if (cancel === null) {
        row.cells[ACTION_COLUMN].replaceChildren();
      } else {
        const btn = document.createElement("button");
        btn.type = "button";
        btn.className = "btn-cancel";
        btn.textContent = "Cancel";
        btn.dataset.chain = cancel;
        row.cells[ACTION_COLUMN].replaceChildren(btn);
      }
    }
  }

  async function handleCancelOrder(orderChainId) {
    try {
      await invoke("cancel_order", { orderChainId });
    } catch (err) {
      el.obStatus.textContent = "Cancel error: " + errorText(err);
    }
  }

  // ---- drag bar between the tables ----

  let drag = null;

  function onResizeStart(e) {
    e.preventDefault();
    const height = el.mainArea.clientHeight - el.resizeHandle.offsetHeight;
    if (height <= 0) return;
    drag = {
      startY: e.clientY,
      height,
      pos: el.positionsSection.offsetHeight / height,
      ord: el.ordersSection.offsetHeight / height,
    };
    el.resizeHandle.classList.add("dragging");
    document.body.style.cursor = "ns-resize";
    document.body.style.userSelect = "none";
  }

  function onResizeMove(e) {
    if (!drag) return;
    const delta = (e.clientY - drag.startY) / drag.height;
    let pos = drag.pos + delta;
    let ord = drag.ord - delta;
    if (pos < MIN_SECTION_SHARE) {
      pos = MIN_SECTION_SHARE;
      ord = 1 - MIN_SECTION_SHARE;
    } else if (ord < MIN_SECTION_SHARE) {
      ord = MIN_SECTION_SHARE;
      pos = 1 - MIN_SECTION_SHARE;
    }
    el.positionsSection.style.flex = pos + " 1 0px";
    el.ordersSection.style.flex = ord + " 1 0px";
  }

  function onResizeEnd() {
    if (!drag) return;
    drag = null;
    el.resizeHandle.classList.remove("dragging");
    document.body.style.cursor = "";
    document.body.style.userSelect = "";
  }

  // ---- order bar ----

  function setOrderSide(side) {
    const buy = side === "BUY";
    el.obBuy.classList.toggle("active", buy);
    el.obSell.classList.toggle("active", !buy);
  }

  function getOrderSide() {
    return el.obBuy.classList.contains("active") ? "BUY" : "SELL";
  }

  function onOrderTypeChange() {
    const limit = el.obType.value === "LIMIT";
    el.obPrice.disabled = !limit;
    el.obPrice.style.opacity = limit ? "1" : "0.4";
  }

  async function handlePlaceOrder() {
    const symbol = el.obSymbol.value.trim().toUpperCase();
    const side = getOrderSide();
    const orderType = el.obType.value;
    const quantity = parseFloat(el.obQty.value);
    const price = orderType === "LIMIT" ? parseFloat(el.obPrice.value) : null;
    const tif = el.obTif.value;
    const valid = passesChecks(el.obStatus, [
      [symbol !== "", "Enter symbol"],
      [quantity > 0, "Enter quantity"],
      [orderType !== "LIMIT" || price > 0, "Enter price"],
    ]);
    if (!valid) return;
    el.obStatus.textContent = "Sending...";
    el.obSend.disabled = true;
    try {
      await invoke("place_order", { symbol, side, orderType, quantity, price, tif });
      el.obStatus.textContent = "Order sent";
    } catch (err) {
      el.obStatus.textContent = "Error: " + errorText(err);
    }
    el.obSend.disabled = false;
  }

  // ---- symbol lookup ----

  function setBorrowBadge(status) {
    if (status) {
      el.obBorrow.textContent = status;
      el.obBorrow.className = status === "ETB" ? "etb" : "htb";
    } else {
      el.obBorrow.textContent = "";
      el.obBorrow.className = "";
    }
  }

  // The native lookup's rule, so the badge a snapshot draws never contradicts the lookup's: the
  // first field whose key holds EASY_TO_BORROW decides; null when no key does.
  function borrowStatusFromFields(fields) {
    for (const key of Object.keys(fields)) {
      if (key.includes("EASY_TO_BORROW")) return fields[key] === "true" ? "ETB" : "HTB";
    }
    return null;
  }

  // What the bar shows about a symbol: name, borrow badge and quote line.
  function clearSymbolDisplay() {
    el.obSymbolName.textContent = "";
    setBorrowBadge(null);
    el.obQuote.replaceChildren();
  }

  function onSymbolInput() {
    clearTimeout(symbolTimer);
    symbolTimer = null;
    const text = el.obSymbol.value.trim();
    const normal = text.toUpperCase();
    if (normal !== shownSymbolText) {
      shownSymbolText = normal;
      symbolGeneration++;
      clearSymbolDisplay();
    }
    if (!text) return;
    symbolTimer = setTimeout(() => {
      symbolTimer = null;
      lookupSymbol(text);
    }, SYMBOL_LOOKUP_DELAY_MS);
  }

  function onSymbolKeyDown(e) {
    if (e.key !== "Enter") return;
    e.preventDefault();
    const text = el.obSymbol.value.trim();
    if (text) lookupSymbol(text);
  }

  async function lookupSymbol(query) {
    const generation = ++symbolGeneration;
    let info;
    try {
      info = await invoke("search_symbol", { query });
    } catch (_err) {
      if (generation === symbolGeneration) clearSymbolDisplay();
      return;
    }
    if (generation !== symbolGeneration) return;
    if (!info) {
      clearSymbolDisplay();
      return;
    }
    const symbol = typeof info.symbol === "string" && info.symbol !== "" ? info.symbol : query.toUpperCase();
    updateSymbolDisplay(symbol, info.description, info.borrow_status);
    if (connected) invoke("subscribe_quotes", { symbols: [symbol] }).catch(() => {});
  }

  function updateSymbolDisplay(symbol, description, borrowStatus) {
    el.obSymbolName.textContent = typeof description === "string" && description !== "" ? description : symbol;
    setBorrowBadge(typeof borrowStatus === "string" && borrowStatus !== "" ? borrowStatus : null);
    updateQuoteDisplay(symbol);
  }

  function span(text, cls) {
    const s = document.createElement("span");
    s.textContent = text;
    if (cls) s.className = cls;
    return s;
  }

  function updateQuoteDisplay(symbol) {
    const q = currentPrices[symbol];
    const hasBid = q && isNum(q.bid);
    const hasAsk = q && isNum(q.ask);
    const hasLast = q && isNum(q.last);
    if (!hasBid && !hasAsk && !hasLast) {
      el.obQuote.replaceChildren();
      return;
    }
    const parts = [];
    if (hasBid) parts.push(span(q.bid.toFixed(2), "bid"));
    if (hasBid && hasAsk) parts.push(span(" / ", "sep"));
    if (hasAsk) parts.push(span(q.ask.toFixed(2), "ask"));
    if (hasLast) parts.push(span("Last: " + q.last.toFixed(2), "last"));
    el.obQuote.replaceChildren(...parts);
  }

  // ---- price and quantity helpers ----

  function quotePrice(q, first) {
    if (isNum(q[first]) && q[first] !== 0) return q[first];
    if (isNum(q.last) && q.last !== 0) return q.last;
    return null;
  }

  function autoFillPrice(side) {
    const symbol = el.obSymbol.value.trim().toUpperCase();
    const q = symbol ? currentPrices[symbol] : null;
    if (!q) return;
    const price = quotePrice(q, side === "BUY" ? "ask" : "bid");
    if (price !== null) el.obPrice.value = price.toFixed(2);
  }

  function fillQtyFromBP(fraction) {
    const symbol = el.obSymbol.value.trim().toUpperCase();
    if (!symbol) {
      el.obStatus.textContent = "Enter symbol first";
      return;
    }
    const bp = currentMetrics ? currentMetrics.stockBuyingPower : null;
    if (!isNum(bp) || !(bp > 0)) {
      el.obStatus.textContent = "No buying power data";
      return;
    }
    const q = currentPrices[symbol];
    const price = q ? quotePrice(q, "ask") : null;
    if (!(price > 0)) {
      el.obStatus.textContent = "No price data";
      return;
    }
    const qty = Math.floor((bp * fraction) / price);
    if (!(qty > 0)) {
      el.obStatus.textContent = "Qty too small";
      return;
    }
    el.obQty.value = String(qty);
    el.obStatus.textContent =
      Math.round(fraction * 100) + "% BP = " + qty + " shares @ $" + price.toFixed(2);
  }

  // ---- configured hotkeys ----

  function normalizeKeyEvent(e) {
    const key = e.key;
    if (!key || key === "Control" || key === "Alt" || key === "Shift" || key === "Meta") return null;
    const name = /^[a-zA-Z]$/.test(key) ? key.toUpperCase() : key;
    let out = "";
    if (e.ctrlKey) out += "Ctrl+";
    if (e.altKey) out += "Alt+";
    if (e.shiftKey) out += "Shift+";
    return out + name;
  }

  async function loadHotkeys() {
    try {
      const list = await invoke("get_hotkeys", {});
      const map = new Map();
      if (Array.isArray(list)) {
        for (const b of list) {
          if (b && typeof b.key === "string") map.set(b.key, b);
        }
      }
      hotkeyMap = map;
    } catch (err) {
      console.error("Failed to load hotkeys:", err);
    }
  }

  function bindingQuantity(binding) {
    return binding.quantity || parseFloat(el.obQty.value) || 0;
  }

  async function dispatchHotkey(binding) {
    const symbol = el.obSymbol.value.trim().toUpperCase();
    if (!symbol) {
      el.obStatus.textContent = "Enter symbol first";
      return;
    }
    if (!connected) {
      el.obStatus.textContent = "Not connected";
      return;
    }
    const offset = isNum(binding.price_offset) ? binding.price_offset : 0;
    try {
      switch (binding.action) {
        case "close_position":
        case "close_half": {
          const half = binding.action === "close_half";
          const label = half ? "Closing half" : "Closing";
          const price = getLimitPrice(symbol, getPositionSide(symbol), offset);
          el.obStatus.textContent =
            label + " " + symbol + (price !== null ? " @ " + price.toFixed(2) : "") + "...";
          await invoke("close_symbol_position", { symbol, fraction: half ? 0.5 : 1.0, price });
          el.obStatus.textContent = label.replace("ing", "ed") + " " + symbol;
          break;
        }
        case "limit_buy":
        case "limit_sell": {
          const buy = binding.action === "limit_buy";
          const side = buy ? "BUY" : "SELL";
          const quantity = bindingQuantity(binding);
          if (!(quantity > 0)) {
            el.obStatus.textContent = "No quantity";
            return;
          }
          const price = getLimitPrice(symbol, side, offset);
          if (price === null) {
            el.obStatus.textContent = "No price data";
            return;
          }
          const at = " " + quantity + " " + symbol + " @ " + price.toFixed(2);
          el.obStatus.textContent = (buy ? "Buying" : "Selling") + at + "...";
          await invoke("place_order", { symbol, side, orderType: "LIMIT", quantity, price, tif: "DAY" });
          el.obStatus.textContent = (buy ? "Bought" : "Sold") + at;
          break;
        }
        case "market_buy":
        case "market_sell": {
          const buy = binding.action === "market_buy";
          const quantity = bindingQuantity(binding);
          if (!(quantity > 0)) {
            el.obStatus.textContent = "No quantity";
            return;
          }
          const what = " " + quantity + " " + symbol;
          el.obStatus.textContent = (buy ? "Buying" : "Selling") + what + "...";
          await invoke("place_order", {
            symbol,
            side: buy ? "BUY" : "SELL",
            orderType: "MARKET",
            quantity,
            price: null,
            tif: "DAY",
          });
          el.obStatus.textContent = (buy ? "Bought" : "Sold") + what;
          break;
        }
        case "fill_half_bp":
          fillQtyFromBP(0.5);
          break;
        case "fill_full_bp":
          fillQtyFromBP(1.0);
          break;
        default:
          el.obStatus.textContent = "Unknown action: " + binding.action;
      }
    } catch (err) {
      el.obStatus.textContent = "Error: " + errorText(err);
    }
  }

  // ---- keyboard ----

  function onKeyDown(e) {
    if (splashOpen) return;
    if (e.key === "Escape") {
      e.preventDefault();
      if (configModalOpen) closeConfigModal();
      else openConfigModal();
      return;
    }
    if (e.ctrlKey && e.key === "w") {
      e.preventDefault();
      invoke("close_window", {}).catch((err) => console.error("close_window failed:", err));
      return;
    }
    if (configModalOpen) return;
    const focused = document.activeElement;
    if (focused && (focused.tagName === "INPUT" || focused.tagName === "TEXTAREA" || focused.tagName === "SELECT")) {
      return;
    }
    const chord = normalizeKeyEvent(e);
    if (chord !== null && hotkeyMap.has(chord)) {
      e.preventDefault();
      if (!e.repeat) dispatchHotkey(hotkeyMap.get(chord));
      return;
    }
    const key = e.key;
    if (e.repeat && NO_REPEAT_KEYS.has(key)) {
      if (key !== "c" && key !== "d") e.preventDefault();
      return;
    }
    switch (key) {
      case "?":
        e.preventDefault();
        showSplash();
        break;
      case "t":
        e.preventDefault();
        cycleTheme();
        break;
      case "c":
        if (!connected) handleConnect();
        break;
      case "d":
        if (connected) handleDisconnect();
        break;
      case "b":
      case "s":
        if (connected) {
          e.preventDefault();
          const side = key === "b" ? "BUY" : "SELL";
          setOrderSide(side);
          autoFillPrice(side);
          el.obSymbol.focus();
        }
        break;
      case "l":
        if (connected) {
          e.preventDefault();
          toggleLocatePane();
        }
        break;
      case "r":
        if (connected) {
          e.preventDefault();
          handleRefresh();
        }
        break;
      default:
        break;
    }
  }

  // ---- configuration dialog ----

  function updateBrokerFields() {
    const dx = el.cfgBroker.value === "dxtrade";
    show(el.cfgDxtradeFields, dx);
    show(el.cfgIbkrFields, !dx);
  }

  const textOf = (v) => (typeof v === "string" ? v : "");

  async function openConfigModal() {
    try {
      const cfg = await invoke("get_config", {});
      el.cfgBroker.value = (cfg && cfg.broker_type) || "dxtrade";
      updateBrokerFields();
      el.cfgUrl.value = textOf(cfg.base_url);
      el.cfgUser.value = textOf(cfg.username);
      el.cfgPass.value = textOf(cfg.password);
      el.cfgGateway.value = textOf(cfg.gateway_address);
      el.cfgClientId.value = isNum(cfg.client_id) ? String(cfg.client_id) : "";
      el.cfgAccount.value = textOf(cfg.account_id);
      el.cfgAllowLive.checked = cfg.allow_live === true;
    } catch (err) {
      console.error("Failed to load config:", err);
    }
    updateBrokerFields();
    show(el.configModal, true);
    configModalOpen = true;
    el.cfgUrl.focus();
  }

  function closeConfigModal() {
    show(el.configModal, false);
    configModalOpen = false;
    // The typed password never stays in the page once the dialog is gone.
    el.cfgPass.value = "";
    el.cfgPass.type = "password";
  }

  async function onConfigSubmit(e) {
    e.preventDefault();
    const clientIdText = el.cfgClientId.value.trim();
    const clientId = clientIdText === "" ? null : parseInt(clientIdText, 10);
    const config = {
      broker_type: el.cfgBroker.value,
      base_url: el.cfgUrl.value.trim(),
      username: el.cfgUser.value.trim(),
      password: el.cfgPass.value,
      gateway_address: el.cfgGateway.value.trim(),
      client_id: Number.isNaN(clientId) ? null : clientId,
      account_id: el.cfgAccount.value.trim(),
      allow_live: el.cfgAllowLive.checked,
    };
    try {
      await invoke("save_config", { config });
      el.statusText.textContent = "Config saved";
      closeConfigModal();
    } catch (err) {
      el.statusText.textContent = "Save failed: " + errorText(err);
    }
  }

  function togglePasswordVisibility() {
    el.cfgPass.type = el.cfgPass.type === "password" ? "text" : "password";
  }

  // ---- short-locate pane ----

  function setLocatePane(open, focus) {
    locatePaneOpen = open;
    show(el.locatePane, open);
    el.locateToggle.classList.toggle("active", open);
    if (open && focus) el.locSymbol.focus();
  }

  function toggleLocatePane() {
    setLocatePane(!locatePaneOpen, true);
  }

  function destinationLabel(code) {
    return code.replace(/_/g, " ").replace(/SHORT LOCATE$/, "").trim();
  }

  function updateLocateDestinations(codes) {
    const list = Array.isArray(codes) ? codes.filter((c) => typeof c === "string") : [];
    const frag = document.createDocumentFragment();
    for (const code of list) {
      const opt = document.createElement("option");
      opt.value = code;
      opt.textContent = destinationLabel(code);
      frag.appendChild(opt);
    }
    el.locDest.replaceChildren(frag);
    show(el.locateToggle, list.length > 0);
  }

  async function handleRequestLocate() {
    const symbol = el.locSymbol.value.trim().toUpperCase();
    const quantity = parseInt(el.locQty.value, 10);
    const destination = el.locDest.value;
    const valid = passesChecks(el.locStatus, [
      [symbol !== "", "Enter symbol"],
      [quantity > 0, "Enter quantity"],
      [destination !== "", "No destination"],
    ]);
    if (!valid) return;
    el.locSubmit.disabled = true;
    el.locStatus.textContent = "Requesting...";
    try {
      await invoke("request_short_locate", { symbol, quantity, destination });
      el.locStatus.textContent = "Locate requested for " + symbol;
    } catch (err) {
      el.locStatus.textContent = "Error: " + errorText(err);
    }
    el.locSubmit.disabled = false;
  }

  async function answerLocate(accept) {
    if (!activeLocate) return;
    const id = activeLocate.id;
    const symbol = activeLocate.symbol;
    // The trader has answered this offer: its countdown must not decline it behind their back.
    settledLocateIds.add(String(id));
    stopCountdown();
    const button = accept ? el.lqAccept : el.lqDecline;
    button.disabled = true;
    try {
      await invoke(accept ? "accept_short_locate" : "decline_short_locate", { locateId: id });
      el.locStatus.textContent = (accept ? "Accepted " : "Declined ") + symbol;
    } catch (err) {
      el.locStatus.textContent = (accept ? "Accept error: " : "Decline error: ") + errorText(err);
    }
    button.disabled = false;
  }

  function rememberLocate(req) {
    const idx = locateHistory.findIndex((r) => r.id === req.id);
    if (idx >= 0) locateHistory[idx] = req;
    else locateHistory.unshift(req);
  }

  // Makes a quoted request the offer on show, unless the trader already answered it or the page
  // already declined it at expiry (a snapshot can still list it as QUOTED until the broker says so).
  function offerLocate(req) {
    if (settledLocateIds.has(String(req.id))) {
      if (activeLocate && activeLocate.id === req.id) activeLocate = req;
      return;
    }
    activeLocate = req;
    showLocateQuote(req);
  }

  function onShortLocateUpdate(req) {
    if (!req || typeof req !== "object" || req.id == null) return;
    rememberLocate(req);
    if (req.status === "QUOTED" && req.quote) {
      offerLocate(req);
    } else if (activeLocate && activeLocate.id === req.id) {
      activeLocate = null;
      hideLocateQuote();
    }
    renderLocateHistory();
    if (!locatePaneOpen && !el.locateToggle.classList.contains("hidden")) setLocatePane(true, false);
  }

  function showLocateQuote(locate) {
    const q = locate.quote || {};
    const sameOffer =
      !el.locateQuote.classList.contains("hidden") &&
      el.locateQuote.dataset.id === String(locate.id) &&
      countdownExpiresAt === q.expiresAt &&
      locateCountdownTimer !== null;
    show(el.locateQuote, true);
    el.locateQuote.dataset.id = String(locate.id);
    el.lqSymbol.textContent = locate.symbol != null ? String(locate.symbol) : "";
    el.lqAvail.textContent = isNum(q.availableQuantity) ? q.availableQuantity.toLocaleString() : "--";
    el.lqRate.textContent = "$" + fixed(q.ratePerShare, 4);
    el.lqTotal.textContent = "$" + fixed(q.totalCost, 2);
    // Snapshots repeat the same offer many times a second: keep its countdown running.
    if (sameOffer) return;
    el.lqCountdown.textContent = "";
    el.lqCountdown.className = "";
    startCountdown(q.expiresAt);
  }

  function hideLocateQuote() {
    show(el.locateQuote, false);
    delete el.locateQuote.dataset.id;
    stopCountdown();
  }

  function startCountdown(expiresAt) {
    stopCountdown();
    if (!expiresAt) return;
    const expiry = Date.parse(expiresAt);
    if (Number.isNaN(expiry)) return;
    countdownExpiresAt = expiresAt;
    const tick = () => {
      const left = Math.max(0, Math.ceil((expiry - Date.now()) / 1000));
      if (left === 0) {
        el.lqCountdown.textContent = "Expired";
        el.lqCountdown.className = "urgent";
        stopCountdown();
        if (activeLocate) {
          const id = String(activeLocate.id);
          if (!settledLocateIds.has(id)) {
            settledLocateIds.add(id);
            invoke("decline_short_locate", { locateId: activeLocate.id }).catch(() => {});
          }
          activeLocate = null;
          hideLocateQuote();
        }
        return;
      }
      el.lqCountdown.textContent = left + "s";
      el.lqCountdown.className = left <= 10 ? "urgent" : left <= 30 ? "warning" : "";
    };
    locateCountdownTimer = setInterval(tick, COUNTDOWN_TICK_MS);
    tick();
  }

  function stopCountdown() {
    if (locateCountdownTimer !== null) clearInterval(locateCountdownTimer);
    locateCountdownTimer = null;
    countdownExpiresAt = null;
  }

  const LOCATE_STATUS_CLASS = {
    ACCEPTED: "positive",
    DECLINED: "negative",
    FAILED: "negative",
    EXPIRED: "negative",
    QUOTED: "accent",
  };

  const LOCATE_COLUMN_KINDS = [SHRINK, WHOLE, WHOLE, WHOLE, WHOLE];

  function renderLocateHistory() {
    if (locateHistory.length === 0) {
      el.locateBody.replaceChildren();
      show(el.locateEmpty, true);
      return;
    }
    show(el.locateEmpty, false);
    const frag = document.createDocumentFragment();
    for (const r of locateHistory) {
      const tr = document.createElement("tr");
      if (FINISHED_LOCATE_STATUSES.has(r.status)) tr.className = "final";
      td(tr, r.symbol != null && r.symbol !== "" ? String(r.symbol) : "?");
      td(tr, (isNum(r.requestedQuantity) ? r.requestedQuantity : 0).toLocaleString(), "num");
      td(tr, r.quote && isNum(r.quote.ratePerShare) ? "$" + r.quote.ratePerShare.toFixed(4) : "--", "num");
      td(tr, r.status != null && r.status !== "" ? String(r.status) : "?", ownEntry(LOCATE_STATUS_CLASS, r.status));
      td(tr, localTime(r.createdAt));
      frag.appendChild(tr);
    }
    el.locateBody.replaceChildren(frag);
    fitColumns(el.locateTable, LOCATE_COLUMN_KINDS, [...el.locateBody.rows].map((tr) => [...tr.cells].map((c) => c.textContent)));
  }

  // ---- hotkey overlay ----

  function splashRow(key, action) {
    const row = document.createElement("div");
    row.className = "splash-row";
    row.append(span(key, "splash-key"), span(action, "splash-action"));
    return row;
  }

  function clearSplashTimers() {
    clearTimeout(splashTimer);
    clearTimeout(splashArmTimer);
    clearTimeout(splashFadeTimer);
    splashTimer = splashArmTimer = splashFadeTimer = null;
    if (splashKeyListener) {
      document.removeEventListener("keydown", splashKeyListener);
      splashKeyListener = null;
    }
  }

  function showSplash() {
    const app = [span("App", "splash-title")];
    for (const [key, action] of APP_KEYS) app.push(splashRow(key, action));
    el.splashAppKeys.replaceChildren(...app);

    const trade = [span("Trading", "splash-title")];
    if (hotkeyMap.size === 0) {
      trade.push(splashRow("", "No hotkeys configured"));
    } else {
      for (const [key, b] of hotkeyMap) {
        let label = ownEntry(ACTION_LABELS, b.action) || String(b.action);
        if (b.quantity) label += " (" + b.quantity + ")";
        trade.push(splashRow(key, label));
      }
    }
    el.splashTradeKeys.replaceChildren(...trade);

    // A fade still running from the last dismissal must not hide this showing.
    clearSplashTimers();
    show(el.splash, true);
    el.splash.classList.remove("fade-out");
    splashOpen = true;
    splashTimer = setTimeout(() => {
      splashTimer = null;
      dismissSplash();
    }, SPLASH_SHOW_MS);
    splashArmTimer = setTimeout(() => {
      splashArmTimer = null;
      splashKeyListener = (e) => {
        e.preventDefault();
        dismissSplash();
      };
      document.addEventListener("keydown", splashKeyListener);
    }, SPLASH_ARM_MS);
  }

  function dismissSplash() {
    splashOpen = false;
    clearSplashTimers();
    if (el.splash.classList.contains("hidden")) return;
    el.splash.classList.add("fade-out");
    splashFadeTimer = setTimeout(() => {
      splashFadeTimer = null;
      show(el.splash, false);
      el.splash.classList.remove("fade-out");
    }, SPLASH_FADE_MS);
  }

  // ---- start ----

  async function init() {
    await loadHotkeys();
    try {
      const cfg = await invoke("get_config", {});
      if (cfg && typeof cfg.broker_type === "string" && cfg.broker_type !== "") el.cfgBroker.value = cfg.broker_type;
      if (cfg && cfg.theme) applyTheme(cfg.theme);
    } catch (err) {
      console.error("Failed to load theme:", err);
    }
    showSplash();
    try {
      const reply = await invoke("get_state", {});
      if (reply && reply.connected && reply.state) {
        connected = true;
        statusAccount = typeof reply.account === "string" ? reply.account : null;
        currentBrokerLabel = brokerLabel(el.cfgBroker.value);
        el.statusText.textContent = currentBrokerLabel;
        setConnectedLook(true);
        renderAccount(reply.state);
      }
    } catch (err) {
      console.error("init failed:", err);
    }
  }

  function wire() {
    listen("connection-status", (e) => onConnectionStatus(e.payload));
    listen("state-update", (e) => onStateUpdate(e.payload));
    listen("hotkeys-updated", () => loadHotkeys());
    listen("short-locate-update", (e) => onShortLocateUpdate(e.payload));
    listen("short-locate-destinations", (e) => updateLocateDestinations(e.payload));

    el.connectBtn.addEventListener("click", () => (connected ? handleDisconnect() : handleConnect()));
    el.accountSelect.addEventListener("change", onAccountChosen);
    el.positionsBody.addEventListener("click", (e) => {
      const btn = e.target.closest("button.btn-close");
      if (btn) handleClosePosition(btn.dataset.code, btn.dataset.symbol);
    });
    el.ordersBody.addEventListener("click", (e) => {
      const btn = e.target.closest("button.btn-cancel");
      if (btn) handleCancelOrder(btn.dataset.chain);
    });
    el.resizeHandle.addEventListener("mousedown", onResizeStart);
    document.addEventListener("mousemove", onResizeMove);
    document.addEventListener("mouseup", onResizeEnd);

    el.obBuy.addEventListener("click", () => setOrderSide("BUY"));
    el.obSell.addEventListener("click", () => setOrderSide("SELL"));
    el.obType.addEventListener("change", onOrderTypeChange);
    el.obSend.addEventListener("click", handlePlaceOrder);
    el.obSymbol.addEventListener("input", onSymbolInput);
    el.obSymbol.addEventListener("keydown", onSymbolKeyDown);

    el.cfgBroker.addEventListener("change", updateBrokerFields);
    el.cfgPassToggle.addEventListener("click", togglePasswordVisibility);
    el.cfgCancel.addEventListener("click", closeConfigModal);
    el.configForm.addEventListener("submit", onConfigSubmit);

    el.locateToggle.addEventListener("click", toggleLocatePane);
    el.locateClose.addEventListener("click", toggleLocatePane);
    el.locateForm.addEventListener("submit", (e) => e.preventDefault());
    el.locSubmit.addEventListener("click", handleRequestLocate);
    el.locSymbol.addEventListener("keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        handleRequestLocate();
      }
    });
    el.lqAccept.addEventListener("click", () => answerLocate(true));
    el.lqDecline.addEventListener("click", () => answerLocate(false));

    document.addEventListener("keydown", onKeyDown);
  }

  wire();
  init();
})();
