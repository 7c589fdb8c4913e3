// The rack screen's state and its conversation with the native side. The screen
// owns the rack: every change goes through here, is sent as the host keys and unit
// messages that changed, and is stored with the host session ("uiState") 300 ms
// after the last change. Frames bring meters, the host's tempo and host values
// back; a restore replaces the rack. Outside the product nothing is sent.
import { startRackScreen } from '../bridge/handshake.js';
import { pageStateText, readPageState } from '../model/pageState.js';
import { RAVELO_PADS } from '../model/raveloModel.js';
import { heldBpm } from '../model/rackSanitise.js';
import { chainKey } from '../model/rackMoves.js';
import { initialRack, setUnitValue, turnMacro } from '../model/rackState.js';
import { applyHostValues, followHostTempo } from '../protocol/frameToRack.js';
import { applyFrameMeters, createMeterState } from '../protocol/meters.js';
import { MessageType } from '../protocol/messages.js';
import { createRackSender } from '../protocol/rackSender.js';
import { NO_PRESETS } from '../protocol/unitPresetChoice.js';

export const UI_STATE_DELAY_MS = 300;
export const RAVELO_STATE_INTERVAL_MS = 60;

const defaultClock = {
  now: () => performance.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id),
  setInterval: (fn, ms) => setInterval(fn, ms),
};

// bridge: the page's bridge client; presets: the unit preset registry (unit id to
// list); clock: time and timers (tests pass their own); rack and cur: the rack and
// preset name to start with; chainRule: what becomes of a rack whose chain changed
// (the screen fills its automatic macros there).
export function createRackStore({ bridge, presets = NO_PRESETS, clock = defaultClock, rack = initialRack(), cur = '',
  chainRule = (r) => r }) {
  const sender = createRackSender((message) => bridge.send(message));
  const listeners = new Set();
  let state = Object.freeze({
    rack,
    // The current rack preset's name (the page state's `cur`).
    cur,
    // The rack screen's BYPASS: sends a rack mix of 0 and leaves the rack alone.
    bypassed: false,
    // SYNC follows the host's tempo; FREE sends the rack's own.
    sync: true,
    raveloPads: Object.freeze({}),
    meters: createMeterState(),
  });
  let started = false;
  let uiStateTimer = null;
  let sentTempo;

  const inProduct = () => bridge.inProduct();
  const tempoValue = () => (state.sync ? 0 : state.rack.bpm);

  function publish(next) {
    state = Object.freeze({ ...state, ...next });
    listeners.forEach((listener) => listener());
  }

  function sendUiStateLater() {
    if (uiStateTimer !== null)
      clock.clearTimeout(uiStateTimer);
    uiStateTimer = clock.setTimeout(() => {
      uiStateTimer = null;
      bridge.send({ type: MessageType.uiState, json: pageStateText(state.cur, state.rack) });
    }, UI_STATE_DELAY_MS);
  }

  function sendTempo() {
    const bpm = tempoValue();
    if (bpm === sentTempo)
      return;
    sentTempo = bpm;
    bridge.send({ type: MessageType.tempo, bpm });
  }

  function sendRack() {
    sender.sendRackValues(state.rack, state.bypassed);
    sender.sendUnitMessages(state.rack, presets);
    sender.sendRaveloState(state.rack, state.raveloPads);
  }

  // After every change of the rack, of BYPASS or of the preset name.
  function changed(next) {
    if (next.rack && chainKey(next.rack.chain) !== chainKey(state.rack.chain))
      next = { ...next, rack: chainRule(next.rack) };
    const tempoBefore = tempoValue();
    publish(next);
    if (!started || !inProduct())
      return;
    sendRack();
    if (tempoValue() !== tempoBefore)
      sendTempo();
    sendUiStateLater();
  }

  function onFrame(frame) {
    const meters = applyFrameMeters(state.meters, frame, clock.now());
    let rack = state.sync ? followHostTempo(state.rack, frame?.hostBpm) : state.rack;
    rack = applyHostValues(rack, frame?.host);
    if (rack !== state.rack)
      changed({ rack, meters });
    else if (meters !== state.meters)
      publish({ meters });
  }

  function onRestore(event) {
    const restored = readPageState(event?.uiState, state.rack);
    if (restored)
      changed({ rack: restored.rack, cur: restored.cur ?? state.cur });
  }

  function start() {
    if (started)
      return;
    started = true;
    sentTempo = tempoValue();
    startRackScreen(bridge, { sendRack, onFrame, onRestore, bpm: sentTempo });
    if (!inProduct())
      return;
    sendUiStateLater();
    clock.setInterval(() => sender.sendRaveloState(state.rack, state.raveloPads), RAVELO_STATE_INTERVAL_MS);
  }

  function updateRack(update) {
    const next = update(state.rack);
    if (next !== state.rack)
      changed({ rack: next });
  }

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },

    // The start-up: the rack's keys and unit messages, the listeners, "ready" and
    // the tempo; then "uiState" 300 ms later and RAVELO's state every 60 ms. Once.
    start,
    // Replaces the rack with update(rack), a pure function of the current rack.
    updateRack,
    setValue: (unit, key, value) => updateRack((r) => setUnitValue(r, unit, key, value)),
    turnMacro: (index, value) => updateRack((r) => turnMacro(r, index, value)),
    setBpm(bpm) {
      if (Number.isFinite(bpm))
        updateRack((r) => (heldBpm(bpm) === r.bpm ? r : { ...r, bpm: heldBpm(bpm) }));
    },
    setBypassed(on) {
      if ((on === true) !== state.bypassed)
        changed({ bypassed: on === true });
    },
    setCurrentPreset(name) {
      if (typeof name === 'string' && name !== state.cur)
        changed({ cur: name });
    },
    // A whole new rack (a preset, the other side of A/B) as one change, with its
    // preset name and, when given, BYPASS.
    replace({ rack: next, cur: name = state.cur, bypassed = state.bypassed }) {
      changed({ rack: next, cur: name, bypassed: bypassed === true });
    },
    setSync(on) {
      if ((on === true) === state.sync)
        return;
      publish({ sync: on === true });
      if (started && inProduct())
        sendTempo();
    },
    // RAVELO's pads reach the unit with its next state.
    setRaveloPad(pad, on) {
      if (RAVELO_PADS.includes(pad))
        publish({ raveloPads: Object.freeze({ ...state.raveloPads, [pad]: on === true }) });
    },
    // OMBRY's abduct: a one-shot, sent every time.
    triggerOmbryAbduct() {
      if (inProduct())
        sender.sendOmbryAbduct();
    },
  };
}
