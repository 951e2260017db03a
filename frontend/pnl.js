// The session's profit and loss, apart from the document so it runs under node --test alone.

import { FINAL_ORDER_STATUSES } from "./constants.js";
import { isNum } from "./helpers.js";

function firstLegEffect(o) {
  const leg = Array.isArray(o.legs) && o.legs.length > 0 ? o.legs[0] : null;
  return leg && typeof leg.positionEffect === "string" ? leg.positionEffect : null;
}

// Profit and loss of the session's final closing orders, matched first-in-first-out against the
// final opening orders of the same instrument. oldestFirst: order keys, oldest first; orders: the
// orders by key. The P&L by key of each closing order that matched.
export function fifoProfitAndLoss(oldestFirst, orders) {
  const lots = new Map();
  const pnl = new Map();
  for (const key of oldestFirst) {
    const o = orders.get(key);
    const effect = firstLegEffect(o);
    if (effect !== "OPENING" && effect !== "CLOSING") continue;
    if (typeof o.instrument !== "string" || o.instrument === "") continue;
    if (!isNum(o.averagePrice) || !isNum(o.filledQuantity) || o.filledQuantity === 0) continue;
    if (!FINAL_ORDER_STATUSES.has(o.status)) continue;
    const filled = Math.abs(o.filledQuantity);
    let list = lots.get(o.instrument);
    if (effect === "OPENING") {
      if (!list) lots.set(o.instrument, (list = []));
      list.push({ price: o.averagePrice, remaining: filled });
      continue;
    }
    if (!list || list.length === 0) continue;
    let left = filled;
    let sum = 0;
    while (left > 0 && list.length > 0) {
      const lot = list[0];
      const matched = Math.min(left, lot.remaining);
      sum += o.side === "BUY" ? (lot.price - o.averagePrice) * matched : (o.averagePrice - lot.price) * matched;
      lot.remaining -= matched;
      left -= matched;
      if (lot.remaining <= 0.0001) list.shift();
    }
    pnl.set(key, sum);
  }
  return pnl;
}
