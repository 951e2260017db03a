// The hotkey overlay shown at start and on ?.

import { page } from "./state.js";
import { ACTION_LABELS, APP_KEYS, SPLASH_ARM_MS, SPLASH_FADE_MS, SPLASH_SHOW_MS } from "./constants.js";
import { el } from "./elements.js";
import { ownEntry, show } from "./helpers.js";
import { span } from "./symbol_lookup.js";

let splashTimer = null;
let splashArmTimer = null;
let splashFadeTimer = null;
let splashKeyListener = null;

function splashRow(key, action) {
  const row = document.createElement("div");
  row.className = "splash-row";
  row.append(span(key, "splash-key"), span(action, "splash-action"));
  return row;
}

function clearSplashTimers() {
  clearTimeout(splashTimer);
  clearTimeout(splashArmTimer);
  clearTimeout(splashFadeTimer);
  splashTimer = splashArmTimer = splashFadeTimer = null;
  if (splashKeyListener) {
    document.removeEventListener("keydown", splashKeyListener);
    splashKeyListener = null;
  }
}

export function showSplash() {
  const app = [span("App", "splash-title")];
  for (const [key, action] of APP_KEYS) app.push(splashRow(key, action));
  el.splashAppKeys.replaceChildren(...app);

  const trade = [span("Trading", "splash-title")];
  if (page.hotkeyMap.size === 0) {
    trade.push(splashRow("", "No hotkeys configured"));
  } else {
    for (const [key, b] of page.hotkeyMap) {
      let label = ownEntry(ACTION_LABELS, b.action) || String(b.action);
      if (b.quantity) label += " (" + b.quantity + ")";
      trade.push(splashRow(key, label));
    }
  }
  el.splashTradeKeys.replaceChildren(...trade);

  // A fade still running from the last dismissal must not hide this showing.
  clearSplashTimers();
  show(el.splash, true);
  el.splash.classList.remove("fade-out");
  page.splashOpen = true;
  splashTimer = setTimeout(() => {
    splashTimer = null;
    dismissSplash();
  }, SPLASH_SHOW_MS);
  splashArmTimer = setTimeout(() => {
    splashArmTimer = null;
    splashKeyListener = (e) => {
      e.preventDefault();
      dismissSplash();
    };
    document.addEventListener("keydown", splashKeyListener);
  }, SPLASH_ARM_MS);
}

function dismissSplash() {
  page.splashOpen = false;
  clearSplashTimers();
  if (el.splash.classList.contains("hidden")) return;
  el.splash.classList.add("fade-out");
  splashFadeTimer = setTimeout(() => {
    splashFadeTimer = null;
    show(el.splash, false);
    el.splash.classList.remove("fade-out");
  }, SPLASH_FADE_MS);
}
