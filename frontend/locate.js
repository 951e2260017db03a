// The short-locate pane: the request form, the offer on show with its countdown, the history.

import { invoke } from "./bridge.js";
import { page } from "./state.js";
import { COUNTDOWN_TICK_MS, FINISHED_LOCATE_STATUSES } from "./constants.js";
import { el } from "./elements.js";
import { errorText, fixed, isNum, localTime, ownEntry, passesChecks, show, td } from "./helpers.js";
import { fitColumns, SHRINK, WHOLE } from "./columns.js";

let locateCountdownTimer = null;
let countdownExpiresAt = null;
// Locate ids the trader accepted or declined, or that the page declined at expiry: never
// declined automatically (again), and never shown as an open offer again.
const settledLocateIds = new Set();

export function setLocatePane(open, focus) {
  page.locatePaneOpen = open;
  show(el.locatePane, open);
  el.locateToggle.classList.toggle("active", open);
  if (open && focus) el.locSymbol.focus();
}

export function toggleLocatePane() {
  setLocatePane(!page.locatePaneOpen, true);
}

function destinationLabel(code) {
  return code.replace(/_/g, " ").replace(/SHORT LOCATE$/, "").trim();
}

export function updateLocateDestinations(codes) {
  const list = Array.isArray(codes) ? codes.filter((c) => typeof c === "string") : [];
  const frag = document.createDocumentFragment();
  for (const code of list) {
    const opt = document.createElement("option");
    opt.value = code;
    opt.textContent = destinationLabel(code);
    frag.appendChild(opt);
  }
  el.locDest.replaceChildren(frag);
  show(el.locateToggle, list.length > 0);
}

export async function handleRequestLocate() {
  const symbol = el.locSymbol.value.trim().toUpperCase();
  const quantity = parseInt(el.locQty.value, 10);
  const destination = el.locDest.value;
  const valid = passesChecks(el.locStatus, [
    [symbol !== "", "Enter symbol"],
    [quantity > 0, "Enter quantity"],
    [destination !== "", "No destination"],
  ]);
  if (!valid) return;
  el.locSubmit.disabled = true;
  el.locStatus.textContent = "Requesting...";
  try {
    await invoke("request_short_locate", { symbol, quantity, destination });
    el.locStatus.textContent = "Locate requested for " + symbol;
  } catch (err) {
    el.locStatus.textContent = "Error: " + errorText(err);
  }
  el.locSubmit.disabled = false;
}

export async function answerLocate(accept) {
  if (!page.activeLocate) return;
  const id = page.activeLocate.id;
  const symbol = page.activeLocate.symbol;
  // The trader has answered this offer: its countdown must not decline it behind their back.
  settledLocateIds.add(String(id));
  stopCountdown();
  const button = accept ? el.lqAccept : el.lqDecline;
  button.disabled = true;
  try {
    await invoke(accept ? "accept_short_locate" : "decline_short_locate", { locateId: id });
    el.locStatus.textContent = (accept ? "Accepted " : "Declined ") + symbol;
  } catch (err) {
    el.locStatus.textContent = (accept ? "Accept error: " : "Decline error: ") + errorText(err);
  }
  button.disabled = false;
}

export function rememberLocate(req) {
  const idx = page.locateHistory.findIndex((r) => r.id === req.id);
  if (idx >= 0) page.locateHistory[idx] = req;
  else page.locateHistory.unshift(req);
}

// Makes a quoted request the offer on show, unless the trader already answered it or the page
// already declined it at expiry (a snapshot can still list it as QUOTED until the broker says so).
export function offerLocate(req) {
  if (settledLocateIds.has(String(req.id))) {
    if (page.activeLocate && page.activeLocate.id === req.id) page.activeLocate = req;
    return;
  }
  page.activeLocate = req;
  showLocateQuote(req);
}

export function onShortLocateUpdate(req) {
  if (!req || typeof req !== "object" || req.id == null) return;
  rememberLocate(req);
  if (req.status === "QUOTED" && req.quote) {
    offerLocate(req);
  } else if (page.activeLocate && page.activeLocate.id === req.id) {
    page.activeLocate = null;
    hideLocateQuote();
  }
  renderLocateHistory();
  if (!page.locatePaneOpen && !el.locateToggle.classList.contains("hidden")) setLocatePane(true, false);
}

function showLocateQuote(locate) {
  const q = locate.quote || {};
  const sameOffer =
    !el.locateQuote.classList.contains("hidden") &&
    el.locateQuote.dataset.id === String(locate.id) &&
    countdownExpiresAt === q.expiresAt &&
    locateCountdownTimer !== null;
  show(el.locateQuote, true);
  el.locateQuote.dataset.id = String(locate.id);
  el.lqSymbol.textContent = locate.symbol != null ? String(locate.symbol) : "";
  el.lqAvail.textContent = isNum(q.availableQuantity) ? q.availableQuantity.toLocaleString() : "--";
  el.lqRate.textContent = "$" + fixed(q.ratePerShare, 4);
  el.lqTotal.textContent = "$" + fixed(q.totalCost, 2);
  // Snapshots repeat the same offer many times a second: keep its countdown running.
  if (sameOffer) return;
  el.lqCountdown.textContent = "";
  el.lqCountdown.className = "";
  startCountdown(q.expiresAt);
}

export function hideLocateQuote() {
  show(el.locateQuote, false);
  delete el.locateQuote.dataset.id;
  stopCountdown();
}

function startCountdown(expiresAt) {
  stopCountdown();
  if (!expiresAt) return;
  const expiry = Date.parse(expiresAt);
  if (Number.isNaN(expiry)) return;
  countdownExpiresAt = expiresAt;
  const tick = () => {
    const left = Math.max(0, Math.ceil((expiry - Date.now()) / 1000));
    if (left === 0) {
      el.lqCountdown.textContent = "Expired";
      el.lqCountdown.className = "urgent";
      stopCountdown();
      if (page.activeLocate) {
        const id = String(page.activeLocate.id);
        if (!settledLocateIds.has(id)) {
          settledLocateIds.add(id);
          invoke("decline_short_locate", { locateId: page.activeLocate.id }).catch(() => {});
        }
        page.activeLocate = null;
        hideLocateQuote();
      }
      return;
    }
    el.lqCountdown.textContent = left + "s";
    el.lqCountdown.className = left <= 10 ? "urgent" : left <= 30 ? "warning" : "";
  };
  locateCountdownTimer = setInterval(tick, COUNTDOWN_TICK_MS);
  tick();
}

function stopCountdown() {
  if (locateCountdownTimer !== null) clearInterval(locateCountdownTimer);
  locateCountdownTimer = null;
  countdownExpiresAt = null;
}

const LOCATE_STATUS_CLASS = {
  ACCEPTED: "positive",
  DECLINED: "negative",
  FAILED: "negative",
  EXPIRED: "negative",
  QUOTED: "accent",
};

const LOCATE_COLUMN_KINDS = [SHRINK, WHOLE, WHOLE, WHOLE, WHOLE];

export function renderLocateHistory() {
  if (page.locateHistory.length === 0) {
    el.locateBody.replaceChildren();
    show(el.locateEmpty, true);
    return;
  }
  show(el.locateEmpty, false);
  const frag = document.createDocumentFragment();
  for (const r of page.locateHistory) {
    const tr = document.createElement("tr");
    if (FINISHED_LOCATE_STATUSES.has(r.status)) tr.className = "final";
    td(tr, r.symbol != null && r.symbol !== "" ? String(r.symbol) : "?");
    td(tr, (isNum(r.requestedQuantity) ? r.requestedQuantity : 0).toLocaleString(), "num");
    td(tr, r.quote && isNum(r.quote.ratePerShare) ? "$" + r.quote.ratePerShare.toFixed(4) : "--", "num");
    td(tr, r.status != null && r.status !== "" ? String(r.status) : "?", ownEntry(LOCATE_STATUS_CLASS, r.status));
    td(tr, localTime(r.createdAt));
    frag.appendChild(tr);
  }
  el.locateBody.replaceChildren(frag);
  fitColumns(el.locateTable, LOCATE_COLUMN_KINDS, [...el.locateBody.rows].map((tr) => [...tr.cells].map((c) => c.textContent)));
}
