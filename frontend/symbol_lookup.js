// The order bar's symbol: its lookup as the trader types, the name, borrow badge and quote line.

import { invoke } from "./bridge.js";
import { page } from "./state.js";
import { SYMBOL_LOOKUP_DELAY_MS } from "./constants.js";
import { el } from "./elements.js";
import { isNum } from "./helpers.js";

let symbolTimer = null;
// Bumped on every symbol change and every lookup, so a reply to an older lookup is dropped.
let symbolGeneration = 0;
let shownSymbolText = "";

export function setBorrowBadge(status) {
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
export function borrowStatusFromFields(fields) {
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

export function onSymbolInput() {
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

export function onSymbolKeyDown(e) {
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
  if (page.connected) invoke("subscribe_quotes", { symbols: [symbol] }).catch(() => {});
}

function updateSymbolDisplay(symbol, description, borrowStatus) {
  el.obSymbolName.textContent = typeof description === "string" && description !== "" ? description : symbol;
  setBorrowBadge(typeof borrowStatus === "string" && borrowStatus !== "" ? borrowStatus : null);
  updateQuoteDisplay(symbol);
}

export function span(text, cls) {
  const s = document.createElement("span");
  s.textContent = text;
  if (cls) s.className = cls;
  return s;
}

export function updateQuoteDisplay(symbol) {
  const q = page.currentPrices[symbol];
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
