// Launches Debian's Chromium headless for the page tests and the render measurement. The machine
// has no network: the flags keep Chromium from reaching for it.
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.QUILLMAR_CHROMIUM || '/usr/bin/chromium';

export function launchChromium() {
  // Playwright gives every launch a fresh, temporary --user-data-dir of its own.
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}
