// The page's state that more than one of its parts reads or writes. Each part keeps what only it
// uses to itself.
export const page = {
  connected: false,
  configModalOpen: false,
  currentBrokerLabel: "Disconnected",
  splashOpen: false,
  hotkeyMap: new Map(),
  updatePending: false,
  stampTimer: null,
  currentPrices: {},
  currentMetrics: null,
  cachedPositions: {},
  statusAccount: null,
  locatePaneOpen: false,
  activeLocate: null,
  locateHistory: [],
};
