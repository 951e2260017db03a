// The trader's configured hotkeys: loading them and acting on one.

import { invoke } from "./bridge.js";
import { page } from "./state.js";
import { el } from "./elements.js";
import { errorText, getLimitPrice, getPositionSide, isNum } from "./helpers.js";
import { fillQtyFromBP } from "./order_bar.js";

export function normalizeKeyEvent(e) {
  const key = e.key;
  if (!key || key === "Control" || key === "Alt" || key === "Shift" || key === "Meta") return null;
  const name = /^[a-zA-Z]$/.test(key) ? key.toUpperCase() : key;
  let out = "";
  if (e.ctrlKey) out += "Ctrl+";
  if (e.altKey) out += "Alt+";
  if (e.shiftKey) out += "Shift+";
  return out + name;
}

export async function loadHotkeys() {
  try {
    const list = await invoke("get_hotkeys", {});
    const map = new Map();
    if (Array.isArray(list)) {
      for (const b of list) {
        if (b && typeof b.key === "string") map.set(b.key, b);
      }
    }
    page.hotkeyMap = map;
  } catch (err) {
    console.error("Failed to load hotkeys:", err);
  }
}

function bindingQuantity(binding) {
  return binding.quantity || parseFloat(el.obQty.value) || 0;
}

export async function dispatchHotkey(binding) {
  const symbol = el.obSymbol.value.trim().toUpperCase();
  if (!symbol) {
    el.obStatus.textContent = "Enter symbol first";
    return;
  }
  if (!page.connected) {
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
