// The account state the native side pushes (state-update): caches, tables, locate offers, the stamp.

import { page } from "./state.js";
import { STAMP_DELAY_MS } from "./constants.js";
import { el } from "./elements.js";
import { isNum, timeFormat } from "./helpers.js";
import { updateAccountInfo, updateAccountSelect, updateMetrics } from "./account.js";
import { offerLocate, rememberLocate, renderLocateHistory } from "./locate.js";
import { updateOrders } from "./orders.js";
import { updatePositions } from "./positions.js";
import { borrowStatusFromFields, setBorrowBadge, updateQuoteDisplay } from "./symbol_lookup.js";

// The caches hotkeys price and size from: metrics, position quantities and quotes. After an
// account switch the broker may still report the previous account for a moment: its metrics and
// positions are not taken then.
function takeTradingCaches(state) {
  const acct = state.current_account && state.current_account.id != null ? String(state.current_account.id) : null;
  const otherAccount = page.statusAccount !== null && acct !== null && acct !== page.statusAccount;
  if (state.metrics && !otherAccount) page.currentMetrics = state.metrics;
  if (Array.isArray(state.positions) && !otherAccount) {
    page.cachedPositions = {};
    for (const p of state.positions) {
      if (p && typeof p.symbol === "string" && p.symbol !== "") {
        page.cachedPositions[p.symbol] = isNum(p.quantity) ? p.quantity : 0;
      }
    }
  }
  if (state.prices && typeof state.prices === "object") {
    for (const sym of Object.keys(state.prices)) page.currentPrices[sym] = state.prices[sym];
  }
}

// The account's own view of a snapshot: caches, metrics, tables and the account selector.
export function renderAccount(state) {
  takeTradingCaches(state);
  updateMetrics(state.metrics);
  updatePositions(state.positions);
  updateOrders(state.orders);
  updateAccountInfo(state.current_account);
  updateAccountSelect(state.accounts, state.current_account);
}

export function onStateUpdate(payload) {
  const state = payload && payload.state;
  if (!state) return;
  renderAccount(state);

  const barSymbol = el.obSymbol.value.trim().toUpperCase();
  if (state.prices && barSymbol && page.currentPrices[barSymbol]) updateQuoteDisplay(barSymbol);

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

  if (!page.updatePending) {
    page.updatePending = true;
    page.stampTimer = setTimeout(() => {
      page.stampTimer = null;
      el.lastUpdate.textContent = "Updated: " + timeFormat.format(Date.now());
      page.updatePending = false;
    }, STAMP_DELAY_MS);
  }
}
