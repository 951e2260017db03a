// The bridge the window host injects before the page loads: commands out, events in.
export const { invoke, listen } = window.__QUILLMAR__;
