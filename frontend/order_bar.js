// The order bar: side, type, quantity and price of a hand-made order, and the fills from quotes and
// buying power the keys and hotkeys ask for.

import { invoke } from "./bridge.js";
import { page } from "./state.js";
import { el } from "./elements.js";
import { errorText, isNum, passesChecks } from "./helpers.js";

export function setOrderSide(side) {
  const buy = side === "BUY";
  el.obBuy.classList.toggle("active", buy);
  el.obSell.classList.toggle("active", !buy);
}

function getOrderSide() {
  return el.obBuy.classList.contains("active") ? "BUY" : "SELL";
}

export function onOrderTypeChange() {
  const limit = el.obType.value === "LIMIT";
  el.obPrice.disabled = !limit;
  el.obPrice.style.opacity = limit ? "1" : "0.4";
}

export async function handlePlaceOrder() {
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

// Prices and quantities from the quotes and the buying power.

function quotePrice(q, first) {
  if (isNum(q[first]) && q[first] !== 0) return q[first];
  if (isNum(q.last) && q.last !== 0) return q.last;
  return null;
}

export function autoFillPrice(side) {
  const symbol = el.obSymbol.value.trim().toUpperCase();
  const q = symbol ? page.currentPrices[symbol] : null;
  if (!q) return;
  const price = quotePrice(q, side === "BUY" ? "ask" : "bid");
  if (price !== null) el.obPrice.value = price.toFixed(2);
}

export function fillQtyFromBP(fraction) {
  const symbol = el.obSymbol.value.trim().toUpperCase();
  if (!symbol) {
    el.obStatus.textContent = "Enter symbol first";
    return;
  }
  const bp = page.currentMetrics ? page.currentMetrics.stockBuyingPower : null;
  if (!isNum(bp) || !(bp > 0)) {
    el.obStatus.textContent = "No buying power data";
    return;
  }
  const q = page.currentPrices[symbol];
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
