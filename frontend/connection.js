// Connecting, disconnecting and refreshing, and what the page shows of the connection's status.

import { invoke } from "./bridge.js";
import { page } from "./state.js";
import { ELLIPSIS } from "./constants.js";
import { el } from "./elements.js";
import { brokerLabel, errorText, show } from "./helpers.js";
import { updateMetrics } from "./account.js";
import { hideLocateQuote, renderLocateHistory, setLocatePane, updateLocateDestinations } from "./locate.js";
import { clearSessionOrders, renderOrderRows } from "./orders.js";
import { updatePositions } from "./positions.js";

let connectPending = false;

export function setConnectedLook(isConnected) {
  el.statusDot.className = isConnected ? "connected" : "disconnected";
  el.connectBtn.textContent = isConnected ? "Disconnect" : "Connect";
  el.connectBtn.className = isConnected ? "connected" : "";
  show(el.orderBar, isConnected);
  show(el.accountSelect, isConnected);
}

// Quotes, position sizes and buying power of one session and account: hotkeys price and size
// from these, so they never outlive the connection or the account they came from.
export function clearTradingCaches() {
  page.currentPrices = {};
  page.cachedPositions = {};
  page.currentMetrics = null;
}

export async function handleConnect() {
  if (connectPending) return;
  connectPending = true;
  el.connectBtn.disabled = true;
  try {
    const cfg = await invoke("get_config", {});
    el.cfgBroker.value = (cfg && cfg.broker_type) || "dxtrade";
    page.currentBrokerLabel = brokerLabel(el.cfgBroker.value);
    el.statusText.textContent = "Connecting to " + page.currentBrokerLabel + ELLIPSIS;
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

export async function handleDisconnect() {
  el.connectBtn.disabled = true;
  clearSessionOrders();
  try {
    await invoke("disconnect", {});
  } catch (err) {
    el.statusText.textContent = "Error: " + errorText(err);
  }
  el.connectBtn.disabled = false;
}

export async function handleRefresh() {
  el.statusText.textContent = "Refreshing" + ELLIPSIS;
  try {
    await invoke("refresh", {});
    el.statusText.textContent = "Refreshed";
  } catch (err) {
    el.statusText.textContent = "Refresh error: " + errorText(err);
  }
}

export function onConnectionStatus(payload) {
  const nowConnected = !!(payload && payload.connected);
  const account = payload && typeof payload.account === "string" ? payload.account : null;
  if (!nowConnected || account !== page.statusAccount) clearTradingCaches();
  page.statusAccount = nowConnected ? account : null;

  page.connected = nowConnected;
  if (page.connected) {
    page.currentBrokerLabel = brokerLabel(el.cfgBroker.value);
    el.statusText.textContent = page.currentBrokerLabel;
  } else {
    el.statusText.textContent = "Disconnected";
  }
  setConnectedLook(page.connected);
  el.connectBtn.disabled = connectPending && !page.connected;

  if (!page.connected) {
    el.obStatus.textContent = "";
    el.accountSelect.replaceChildren();
    delete el.accountSelect.dataset.ids;
    el.accountDesc.textContent = "";
    updateMetrics(null);
    updatePositions([]);
    renderOrderRows([], new Map());
    page.activeLocate = null;
    page.locateHistory = [];
    hideLocateQuote();
    renderLocateHistory();
    show(el.locateToggle, false);
    if (page.locatePaneOpen) setLocatePane(false, false);
    // A stamp still pending from the last snapshot would write the old session's time back.
    clearTimeout(page.stampTimer);
    page.stampTimer = null;
    page.updatePending = false;
    el.lastUpdate.textContent = "--";
  }
}
