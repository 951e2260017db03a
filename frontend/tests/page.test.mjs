// The page in headless Chromium: one browser for every suite below.
import { after, before } from 'node:test';
import { Suite } from './lib/harness.mjs';
import layout from './suites/layout.mjs';
import state from './suites/state.mjs';
import orderBar from './suites/order_bar.mjs';
import keyboard from './suites/keyboard.mjs';
import dialog from './suites/dialog.mjs';
import locate from './suites/locate.mjs';
import overlay from './suites/overlay.mjs';
import hostile from './suites/hostile.mjs';
import windowSizes from './suites/window_sizes.mjs';
import bridge from './suites/bridge.mjs';

const suite = new Suite();
before(() => suite.start());
after(() => suite.stop());

for (const register of [layout, state, orderBar, keyboard, dialog, locate, overlay, hostile, windowSizes, bridge]) register(suite);
