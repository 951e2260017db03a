// The positions table and its Close buttons.

import { invoke } from "./bridge.js";
import { page } from "./state.js";
import { CLOSE_PRICE_OFFSET } from "./constants.js";
import { el } from "./elements.js";
import { clearRows, errorText, fmt, getLimitPrice, isNum, makeRowCache, show, syncRows, td } from "./helpers.js";
import { fitColumns, SHRINK, WHOLE } from "./columns.js";

const positionRows = makeRowCache();
const POSITION_COLUMN_KINDS = [SHRINK, WHOLE, WHOLE, WHOLE, null];

function positionSymbol(p) {
  if (typeof p.symbol === "string" && p.symbol !== "") return p.symbol;
  const code = p.positionKey && p.positionKey.positionCode;
  if (typeof code === "string" && code !== "") return code;
  return "?";
}

export function updatePositions(positions) {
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

export async function handleClosePosition(positionCode, symbol) {
  const side = page.cachedPositions[symbol.toUpperCase()] > 0 ? "SELL" : "BUY";
  const price = getLimitPrice(symbol, side, CLOSE_PRICE_OFFSET);
  try {
    await invoke("close_symbol_position", { symbol, fraction: 1.0, price });
    el.obStatus.textContent = "Closed " + symbol;
  } catch (err) {
    el.obStatus.textContent = "Close error: " + errorText(err);
  }
}
