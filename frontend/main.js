// quillmar page script: talks to the native side through the bridge the window host injects,
// draws the account state it pushes, and turns the trader's keys and clicks into commands.
// Every broker or settings text reaches the document as text only (textContent, option text,
// input value), never as markup. This entry only starts the page and hands the bridge's events
// and the elements' input to its parts, the modules beside it.

import { invoke, listen } from "./bridge.js";
import { page } from "./state.js";
import { el } from "./elements.js";
import { brokerLabel } from "./helpers.js";
import { onAccountChosen } from "./account.js";
import { handleConnect, handleDisconnect, onConnectionStatus, setConnectedLook } from "./connection.js";
import { loadHotkeys } from "./hotkeys.js";
import { onKeyDown } from "./keyboard.js";
import { answerLocate, handleRequestLocate, onShortLocateUpdate, toggleLocatePane, updateLocateDestinations } from "./locate.js";
import { handlePlaceOrder, onOrderTypeChange, setOrderSide } from "./order_bar.js";
import { handleCancelOrder } from "./orders.js";
import { showSplash } from "./overlay.js";
import { handleClosePosition } from "./positions.js";
import { onResizeEnd, onResizeMove, onResizeStart } from "./resize.js";
import { closeConfigModal, onConfigSubmit, togglePasswordVisibility, updateBrokerFields } from "./settings.js";
import { onStateUpdate, renderAccount } from "./snapshots.js";
import { onSymbolInput, onSymbolKeyDown } from "./symbol_lookup.js";
import { applyTheme } from "./theme.js";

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
      page.connected = true;
      page.statusAccount = typeof reply.account === "string" ? reply.account : null;
      page.currentBrokerLabel = brokerLabel(el.cfgBroker.value);
      el.statusText.textContent = page.currentBrokerLabel;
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

  el.connectBtn.addEventListener("click", () => (page.connected ? handleDisconnect() : handleConnect()));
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
