// The session's orders table: one row per order chain, patched in place, with its P&L and Cancel buttons.

import { invoke } from "./bridge.js";
import { FINAL_ORDER_STATUSES } from "./constants.js";
import { el } from "./elements.js";
import { errorText, fixed, isNum, localTime, placeRows, show } from "./helpers.js";
import { fitColumns, SHRINK, WHOLE } from "./columns.js";
import { fifoProfitAndLoss } from "./pnl.js";

let sessionOrders = new Map();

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

export function clearSessionOrders() {
  sessionOrders = new Map();
  orderRowCache = new Map();
  ordersNewestFirst = [];
  ordersOldestFirst = [];
}

export function updateOrders(orders) {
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
  renderOrderRows(ordersNewestFirst, fifoProfitAndLoss(ordersOldestFirst, sessionOrders));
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

export function renderOrderRows(keys, pnl) {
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

export async function handleCancelOrder(orderChainId) {
  try {
    await invoke("cancel_order", { orderChainId });
  } catch (err) {
    el.obStatus.textContent = "Cancel error: " + errorText(err);
  }
}
