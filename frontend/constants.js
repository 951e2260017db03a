// The page's fixed texts, key lists and delays.

export const THEMES = ["default", "terminal", "cyberpunk", "blood", "metal"];
export const THEME_LABELS = ["Default", "Terminal Green", "Neon Cyberpunk", "Blood Red", "Metal"];
export const FINAL_ORDER_STATUSES = new Set(["FILLED", "COMPLETED", "CANCELLED", "CANCELED", "REJECTED", "EXPIRED"]);
export const FINISHED_LOCATE_STATUSES = new Set(["ACCEPTED", "DECLINED", "EXPIRED", "FAILED"]);
export const ACTION_LABELS = {
  limit_buy: "Limit Buy",
  limit_sell: "Limit Sell",
  market_buy: "Market Buy",
  market_sell: "Market Sell",
  close_position: "Close Position",
  close_half: "Close Half",
  fill_half_bp: "50% Buying Power",
  fill_full_bp: "100% Buying Power",
};
export const APP_KEYS = [
  ["Esc", "Config"],
  ["c", "Connect"],
  ["d", "Disconnect"],
  ["b", "Buy mode"],
  ["s", "Sell mode"],
  ["l", "Locate pane"],
  ["r", "Refresh"],
  ["t", "Cycle theme"],
  ["?", "This screen"],
];
// Built-in keys that act once per press: holding one must not repeat the action.
export const NO_REPEAT_KEYS = new Set(["c", "d", "t", "r", "b", "s", "l"]);
export const MIDDLE_DOT = " \u00b7 ";
export const ELLIPSIS = "\u2026";

export const SYMBOL_LOOKUP_DELAY_MS = 350;
export const STAMP_DELAY_MS = 1000;
export const SPLASH_SHOW_MS = 4000;
export const SPLASH_ARM_MS = 50;
export const SPLASH_FADE_MS = 300;
export const COUNTDOWN_TICK_MS = 1000;
export const CLOSE_PRICE_OFFSET = 0.05;
export const MIN_SECTION_SHARE = 0.15;
