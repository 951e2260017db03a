// Column widths of the tables, fitted to their texts.
//
// Numbers, statuses and times are never cut: their columns get at least the width of their widest
// text (or header). Symbol, side and type columns may give way down to a few characters. The
// widths go to the style sheet as --col-N (and their sum as --cols) on the table.

export const WHOLE = "whole";
export const SHRINK = "shrink";
const SHRINK_CHARS = 6;
// A canvas measures a text in a font without laying anything out.
const measureContext = document.createElement("canvas").getContext("2d");
const textWidths = new Map();
let measuredFont = null;
const tableFonts = new WeakMap();
const appliedWidths = new WeakMap();

function fontOf(node) {
  const cs = getComputedStyle(node);
  return cs.fontStyle + " " + cs.fontWeight + " " + cs.fontSize + " " + cs.fontFamily;
}

// Widths by font, then by text: a snapshot looks up every cell's text.
function widthsIn(font) {
  let widths = textWidths.get(font);
  if (!widths) textWidths.set(font, (widths = new Map()));
  return widths;
}

function textWidth(widths, font, text) {
  let width = widths.get(text);
  if (width === undefined) {
    // Setting the font parses it: only when it changes.
    if (measuredFont !== font) measureContext.font = measuredFont = font;
    width = measureContext.measureText(text).width;
    if (widths.size >= 20000) widths.clear();
    widths.set(text, width);
  }
  return width;
}

// kinds: WHOLE, SHRINK or null (left to the style sheet) per column; rows: each row's cell texts.
export function fitColumns(table, kinds, rows) {
  let fonts = tableFonts.get(table);
  const firstRow = table.tBodies[0].rows[0];
  if (!fonts || (!fonts.cell && firstRow)) {
    fonts = { head: fontOf(table.tHead.rows[0].cells[0]), cell: firstRow ? fontOf(firstRow.cells[0]) : null };
    tableFonts.set(table, fonts);
  }
  const heads = table.tHead.rows[0].cells;
  const headWidths = widthsIn(fonts.head);
  const cellWidths = fonts.cell ? widthsIn(fonts.cell) : null;
  let total = 0;
  const widths = kinds.map((kind, i) => {
    if (!kind) return null;
    let width = textWidth(headWidths, fonts.head, heads[i].textContent.toUpperCase());
    if (cellWidths) {
      for (const texts of rows) {
        const text = texts[i];
        if (text) width = Math.max(width, textWidth(cellWidths, fonts.cell, text));
      }
      if (kind === SHRINK) width = Math.min(width, textWidth(cellWidths, fonts.cell, "0".repeat(SHRINK_CHARS)));
    }
    // A pixel more than measured: sub-pixel text may round up in the layout.
    width = Math.ceil(width) + 1;
    total += width;
    return width;
  });
  const key = widths.join();
  if (appliedWidths.get(table) === key) return;
  appliedWidths.set(table, key);
  widths.forEach((width, i) => {
    if (width !== null) table.style.setProperty("--col-" + (i + 1), width + "px");
  });
  table.style.setProperty("--cols", total + "px");
}
