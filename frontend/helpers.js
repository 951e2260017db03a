// Formatting, text checks and table-row helpers shared by the page's parts.

import { page } from "./state.js";

export const isNum = (v) => typeof v === "number" && Number.isFinite(v);

export function fmt(val) {
  return isNum(val) ? val.toFixed(2) : "--";
}

// A number with fixed decimals, or "--" when the broker left it out.
export function fixed(val, digits) {
  return isNum(val) ? val.toFixed(digits) : "--";
}

export function td(tr, text, cls) {
  const cell = document.createElement("td");
  cell.textContent = text;
  if (cls) cell.className = cls;
  tr.appendChild(cell);
  return cell;
}

// A table's entry for a name the broker or the settings gave: its own entries only, so a name
// such as "toString" finds nothing rather than what every object inherits.
export function ownEntry(table, name) {
  return typeof name === "string" && Object.hasOwn(table, name) ? table[name] : undefined;
}

export function show(node, visible) {
  node.classList.toggle("hidden", !visible);
}

export function errorText(err) {
  if (typeof err === "string") return err;
  if (err && typeof err.message === "string") return err.message;
  return String(err);
}

export const timeFormat = new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "2-digit", second: "2-digit" });
// Formatting is the costly part of a time cell; a day has 86,400 texts at most.
const timeTextCache = new Map();

// The browser's local time text of a date-time text, or "--" when it does not read as a date.
export function localTime(text) {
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
export function passesChecks(status, checks) {
  for (const [ok, text] of checks) {
    if (!ok) {
      status.textContent = text;
      return false;
    }
  }
  return true;
}

export function brokerLabel(value) {
  if (value === "dxtrade") return "dxTrade";
  if (value === "ibkr") return "IBKR";
  return String(value);
}

export function getLimitPrice(symbol, side, offset) {
  const q = page.currentPrices[symbol];
  if (!q) return null;
  let base;
  if (side === "BUY") base = isNum(q.bid) && q.bid !== 0 ? q.bid : q.last;
  else base = isNum(q.ask) && q.ask !== 0 ? q.ask : q.last;
  if (!isNum(base)) return null;
  const off = isNum(offset) ? offset : 0;
  const raw = side === "BUY" ? base + off : base - off;
  return Math.round(raw * 100) / 100;
}

export function getPositionSide(symbol) {
  return page.cachedPositions[symbol] > 0 ? "SELL" : "BUY";
}

// Tables are redrawn on every snapshot, many times a second: rows are reused, and the body is
// touched only where rows were added, removed or moved, so a quote tick costs no layout. When
// most rows are new, the body is built off the document and swapped in whole.
export function placeRows(body, oldList, list, created) {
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
export function makeRowCache() {
  return { rows: new Map(), list: [] };
}

export function syncRows(body, cache, sigs, build) {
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

export function clearRows(body, cache) {
  cache.rows = new Map();
  cache.list = [];
  body.replaceChildren();
}
