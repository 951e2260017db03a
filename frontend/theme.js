// The colour themes: applying the saved one and cycling through them (key t).

import { invoke } from "./bridge.js";
import { THEME_LABELS, THEMES } from "./constants.js";
import { el } from "./elements.js";

let currentThemeIndex = 0;

export function applyTheme(themeName) {
  if (!themeName || themeName === "default") {
    document.documentElement.removeAttribute("data-theme");
  } else {
    document.documentElement.setAttribute("data-theme", themeName);
  }
  const idx = THEMES.indexOf(themeName || "default");
  currentThemeIndex = idx < 0 ? 0 : idx;
}

export function cycleTheme() {
  currentThemeIndex = (currentThemeIndex + 1) % THEMES.length;
  const name = THEMES[currentThemeIndex];
  applyTheme(name);
  invoke("save_theme", { theme: name }).catch((err) => console.error("Failed to save theme:", err));
  el.obStatus.textContent = "Theme: " + THEME_LABELS[currentThemeIndex];
}
