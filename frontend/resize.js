// The drag bar between the tables.

import { MIN_SECTION_SHARE } from "./constants.js";
import { el } from "./elements.js";

let drag = null;

export function onResizeStart(e) {
  e.preventDefault();
  const height = el.mainArea.clientHeight - el.resizeHandle.offsetHeight;
  if (height <= 0) return;
  drag = {
    startY: e.clientY,
    height,
    pos: el.positionsSection.offsetHeight / height,
    ord: el.ordersSection.offsetHeight / height,
  };
  el.resizeHandle.classList.add("dragging");
  document.body.style.cursor = "ns-resize";
  document.body.style.userSelect = "none";
}

export function onResizeMove(e) {
  if (!drag) return;
  const delta = (e.clientY - drag.startY) / drag.height;
  let pos = drag.pos + delta;
  let ord = drag.ord - delta;
  if (pos < MIN_SECTION_SHARE) {
    pos = MIN_SECTION_SHARE;
    ord = 1 - MIN_SECTION_SHARE;
  } else if (ord < MIN_SECTION_SHARE) {
    ord = MIN_SECTION_SHARE;
    pos = 1 - MIN_SECTION_SHARE;
  }
  el.positionsSection.style.flex = pos + " 1 0px";
  el.ordersSection.style.flex = ord + " 1 0px";
}

export function onResizeEnd() {
  if (!drag) return;
  drag = null;
  el.resizeHandle.classList.remove("dragging");
  document.body.style.cursor = "";
  document.body.style.userSelect = "";
}
