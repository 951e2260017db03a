// The settings dialog.

import { invoke } from "./bridge.js";
import { page } from "./state.js";
import { el } from "./elements.js";
import { errorText, isNum, show } from "./helpers.js";

export function updateBrokerFields() {
  const dx = el.cfgBroker.value === "dxtrade";
  show(el.cfgDxtradeFields, dx);
  show(el.cfgIbkrFields, !dx);
}

const textOf = (v) => (typeof v === "string" ? v : "");

export async function openConfigModal() {
  try {
    const cfg = await invoke("get_config", {});
    el.cfgBroker.value = (cfg && cfg.broker_type) || "dxtrade";
    updateBrokerFields();
    el.cfgUrl.value = textOf(cfg.base_url);
    el.cfgUser.value = textOf(cfg.username);
    el.cfgPass.value = textOf(cfg.password);
    el.cfgGateway.value = textOf(cfg.gateway_address);
    el.cfgClientId.value = isNum(cfg.client_id) ? String(cfg.client_id) : "";
    el.cfgAccount.value = textOf(cfg.account_id);
    el.cfgAllowLive.checked = cfg.allow_live === true;
  } catch (err) {
    console.error("Failed to load config:", err);
  }
  updateBrokerFields();
  show(el.configModal, true);
  page.configModalOpen = true;
  el.cfgUrl.focus();
}

export function closeConfigModal() {
  show(el.configModal, false);
  page.configModalOpen = false;
  // The typed password never stays in the page once the dialog is gone.
  el.cfgPass.value = "";
  el.cfgPass.type = "password";
}

export async function onConfigSubmit(e) {
  e.preventDefault();
  const clientIdText = el.cfgClientId.value.trim();
  const clientId = clientIdText === "" ? null : parseInt(clientIdText, 10);
  const config = {
    broker_type: el.cfgBroker.value,
    base_url: el.cfgUrl.value.trim(),
    username: el.cfgUser.value.trim(),
    password: el.cfgPass.value,
    gateway_address: el.cfgGateway.value.trim(),
    client_id: Number.isNaN(clientId) ? null : clientId,
    account_id: el.cfgAccount.value.trim(),
    allow_live: el.cfgAllowLive.checked,
  };
  try {
    await invoke("save_config", { config });
    el.statusText.textContent = "Config saved";
    closeConfigModal();
  } catch (err) {
    el.statusText.textContent = "Save failed: " + errorText(err);
  }
}

export function togglePasswordVisibility() {
  el.cfgPass.type = el.cfgPass.type === "password" ? "text" : "password";
}
