// The account line, the account selector and the metrics.

import { invoke } from "./bridge.js";
import { ELLIPSIS, MIDDLE_DOT } from "./constants.js";
import { el } from "./elements.js";
import { errorText, fmt, isNum } from "./helpers.js";
import { clearTradingCaches } from "./connection.js";
import { clearSessionOrders } from "./orders.js";

export function updateAccountInfo(acct) {
  if (!acct) return;
  const parts = [];
  if (acct.accountCode) parts.push(String(acct.accountCode));
  parts.push(acct.paperMoney === true ? "Paper" : "Live");
  if (Array.isArray(acct.tradeAssetTypes) && acct.tradeAssetTypes.length > 0) {
    parts.push(acct.tradeAssetTypes.join("/"));
  }
  if (acct.currency) parts.push(String(acct.currency));
  el.accountDesc.textContent = parts.join(MIDDLE_DOT);
}

export function updateAccountSelect(accounts, currentAccount) {
  if (!Array.isArray(accounts) || accounts.length === 0) return;
  const ids = accounts.map((a) => String(a && a.id)).join(",");
  const sel = el.accountSelect;
  if (sel.dataset.ids !== ids) {
    const frag = document.createDocumentFragment();
    for (const a of accounts) {
      const parts = [String(a && a.id)];
      if (a && a.accountCode) parts.push(String(a.accountCode));
      parts.push(a && a.paperMoney === true ? "Paper" : "Live");
      const opt = document.createElement("option");
      opt.value = String(a && a.id);
      opt.textContent = parts.join(MIDDLE_DOT);
      frag.appendChild(opt);
    }
    sel.replaceChildren(frag);
    sel.dataset.ids = ids;
  }
  if (currentAccount && currentAccount.id != null && sel.value !== String(currentAccount.id)) {
    sel.value = String(currentAccount.id);
  }
}

export async function onAccountChosen() {
  const id = el.accountSelect.value;
  if (!id) return;
  clearSessionOrders();
  clearTradingCaches();
  el.statusText.textContent = "Switching" + ELLIPSIS;
  try {
    await invoke("switch_account", { accountId: id });
  } catch (err) {
    el.statusText.textContent = "Switch failed: " + errorText(err);
  }
}

function setMetric(node, text, colourBy) {
  if (node.textContent !== text) node.textContent = text;
  if (colourBy === undefined) {
    node.classList.remove("positive", "negative");
  } else {
    node.classList.toggle("positive", colourBy >= 0);
    node.classList.toggle("negative", colourBy < 0);
  }
}

export function updateMetrics(m) {
  if (!m) {
    for (const node of [el.mEquity, el.mBp, el.mOpenPl, el.mDayRpl, el.mMargin]) setMetric(node, "--");
    return;
  }
  const dayRpl = isNum(m.dayClosedPl) ? m.dayClosedPl : 0;
  const openPl = isNum(m.openPl) ? m.openPl : 0;
  setMetric(el.mEquity, fmt(m.equity));
  setMetric(el.mDayRpl, fmt(dayRpl), dayRpl);
  setMetric(el.mBp, fmt(m.stockBuyingPower));
  setMetric(el.mOpenPl, fmt(openPl), openPl);
  setMetric(el.mMargin, fmt(m.initialMargin));
}
