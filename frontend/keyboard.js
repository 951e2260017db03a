// The page's keys: Escape, Ctrl+W, the configured hotkeys and the built-in one-letter keys.

import { invoke } from "./bridge.js";
import { page } from "./state.js";
import { NO_REPEAT_KEYS } from "./constants.js";
import { el } from "./elements.js";
import { handleConnect, handleDisconnect, handleRefresh } from "./connection.js";
import { dispatchHotkey, normalizeKeyEvent } from "./hotkeys.js";
import { toggleLocatePane } from "./locate.js";
import { autoFillPrice, setOrderSide } from "./order_bar.js";
import { showSplash } from "./overlay.js";
import { closeConfigModal, openConfigModal } from "./settings.js";
import { cycleTheme } from "./theme.js";

export function onKeyDown(e) {
  if (page.splashOpen) return;
  if (e.key === "Escape") {
    e.preventDefault();
    if (page.configModalOpen) closeConfigModal();
    else openConfigModal();
    return;
  }
  if (e.ctrlKey && e.key === "w") {
    e.preventDefault();
    invoke("close_window", {}).catch((err) => console.error("close_window failed:", err));
    return;
  }
  if (page.configModalOpen) return;
  const focused = document.activeElement;
  if (focused && (focused.tagName === "INPUT" || focused.tagName === "TEXTAREA" || focused.tagName === "SELECT")) {
    return;
  }
  const chord = normalizeKeyEvent(e);
  if (chord !== null && page.hotkeyMap.has(chord)) {
    e.preventDefault();
    if (!e.repeat) dispatchHotkey(page.hotkeyMap.get(chord));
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
      if (!page.connected) handleConnect();
      break;
    case "d":
      if (page.connected) handleDisconnect();
      break;
    case "b":
    case "s":
      if (page.connected) {
        e.preventDefault();
        const side = key === "b" ? "BUY" : "SELL";
        setOrderSide(side);
        autoFillPrice(side);
        el.obSymbol.focus();
      }
      break;
    case "l":
      if (page.connected) {
        e.preventDefault();
        toggleLocatePane();
      }
      break;
    case "r":
      if (page.connected) {
        e.preventDefault();
        handleRefresh();
      }
      break;
    default:
      break;
  }
}
