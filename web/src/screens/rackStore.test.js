import { describe, expect, it } from 'vitest';
import { pageStateText } from '../model/pageState.js';
import { initialRack } from '../model/rackState.js';
import { createRackStore } from './rackStore.js';

// A bridge inside the product (or not) that records what the page does, and a clock
// whose timers run when the test says so.
function fakeBridge(inProduct = true) {
  const log = [];
  const listeners = {};
  return {
    log,
    inProduct: () => inProduct,
    send: (message) => inProduct && log.push({ send: JSON.parse(JSON.stringify(message)) }),
    listen: (name, handler) => {
      if (!inProduct)
        return;
      log.push({ listen: name });
      (listeners[name] ??= []).push(handler);
    },
    deliver: (name, payload) => (listeners[name] ?? []).forEach((handler) => handler(payload)),
    sent: () => log.filter((e) => e.send).map((e) => e.send),
  };
}

function fakeClock() {
  let now = 0;
  let timers = [];
  let nextId = 1;
  const clock = {
    now: () => now,
    setTimeout: (fn, ms) => {
      timers.push({ id: nextId, at: now + ms, fn });
      return nextId++;
    },
    clearTimeout: (id) => {
      timers = timers.filter((t) => t.id !== id);
    },
    setInterval: (fn, ms) => {
      const tick = () => {
        fn();
        timers.push({ id: nextId++, at: now + ms, fn: tick });
      };
      timers.push({ id: nextId++, at: now + ms, fn: tick });
    },
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at)[0];
        if (!due)
          break;
        timers = timers.filter((t) => t !== due);
        now = due.at;
        due.fn();
      }
      now = end;
    },
  };
  return clock;
}

function startedStore(options = {}) {
  const bridge = fakeBridge(options.inProduct ?? true);
  const clock = fakeClock();
  const store = createRackStore({ bridge, clock, ...options });
  store.start();
  return { bridge, clock, store };
}

const types = (messages) => messages.map((m) => m.type);
const uiStates = (bridge) => bridge.sent().filter((m) => m.type === 'uiState');

describe('the start-up', () => {
  it('sends the keys and unit messages, listens, says "ready", then the tempo; "uiState" 300 ms later', () => {
    const { bridge, clock } = startedStore();
    const firstListen = bridge.log.findIndex((e) => e.listen);
    const before = bridge.log.slice(0, firstListen).map((e) => e.send);
    expect(types(before.slice(0, 2))).toEqual(['params', 'hostParam']);
    expect(Object.keys(before[0].p)).toHaveLength(157);
    expect(new Set(before.slice(2).map((m) => `${m.type} ${m.unit}`)))
      .toEqual(new Set(['unitMsg brannow', 'unitMsg zephrin', 'unitMsg skerrin', 'unitMsg halvern', 'unitMsg ombry']));
    expect(bridge.log.slice(firstListen)).toEqual([{ listen: 'rackFrame' }, { listen: 'gjRestore' },
      { send: { type: 'ready' } }, { send: { type: 'tempo', bpm: 0 } }]);

    clock.advance(299);
    expect(uiStates(bridge)).toEqual([]);
    clock.advance(1);
    expect(uiStates(bridge)).toEqual([{ type: 'uiState', json: pageStateText('', initialRack()) }]);
  });

  it('sends nothing outside the product and still keeps the rack', () => {
    const { bridge, clock, store } = startedStore({ inProduct: false });
    store.setValue('brasken', 'heat', 0.9);
    clock.advance(1000);
    expect(bridge.log).toEqual([]);
    expect(store.getState().rack.p.brasken.heat).toBe(0.9);
  });

  it('starts once', () => {
    const { bridge, store } = startedStore();
    const count = bridge.log.length;
    store.start();
    expect(bridge.log).toHaveLength(count);
  });
});

describe('changes', () => {
  it('send what changed at once and one "uiState" 300 ms after the last of them', () => {
    const { bridge, clock, store } = startedStore();
    clock.advance(300);
    bridge.log.length = 0;
    for (const v of [0.6, 0.7, 0.8]) {
      store.setValue('brasken', 'heat', v);
      clock.advance(200);
    }
    expect(bridge.sent().filter((m) => m.type === 'params').map((m) => m.p)).toEqual([{ braskenHeat: 0.6 },
      { braskenHeat: 0.7 }, { braskenHeat: 0.8 }]);
    expect(uiStates(bridge)).toEqual([]);
    clock.advance(100);
    expect(uiStates(bridge)).toHaveLength(1);
    expect(JSON.parse(uiStates(bridge)[0].json).rack.p.brasken.heat).toBe(0.8);
  });

  it('BYPASS and the preset name count as changes; the page state carries the name', () => {
    const { bridge, clock, store } = startedStore();
    clock.advance(300);
    bridge.log.length = 0;
    store.setBypassed(true);
    store.setCurrentPreset('Rack Deep');
    clock.advance(300);
    expect(bridge.sent().filter((m) => m.type === 'params')).toEqual([{ type: 'params', p: { rackMix: 0 } }]);
    expect(JSON.parse(uiStates(bridge)[0].json)).toMatchObject({ v: 1, cur: 'Rack Deep' });
  });

  it('sends the tempo when FREE or SYNC changes and when the rack\'s tempo moves in FREE', () => {
    const { bridge, store } = startedStore();
    bridge.log.length = 0;
    store.setBpm(100);
    store.setSync(false);
    store.setBpm(101.04);
    store.setSync(true);
    expect(bridge.sent().filter((m) => m.type === 'tempo').map((m) => m.bpm)).toEqual([100, 101, 0]);
  });

  it('sends RAVELO\'s state every 60 ms while it is in the chain, when it changed', () => {
    const { bridge, clock, store } = startedStore();
    const ravelo = () => bridge.sent().filter((m) => m.unit === 'ravelo');
    clock.advance(120);
    expect(ravelo()).toEqual([]);
    store.updateRack((rack) => ({ ...rack, chain: [...rack.chain, 'ravelo'] }));
    clock.advance(120);
    expect(ravelo()).toHaveLength(1);
    store.setRaveloPad('HIT', true);
    clock.advance(60);
    expect(ravelo().map((m) => m.msg.values[49])).toEqual([0, 1]);
  });
});

describe('frames', () => {
  const frame = (extra) => ({ fresh: false, hostBpm: 120, ...extra });

  it('move the rack with the host\'s values and tempo, and send them back', () => {
    const { bridge, clock, store } = startedStore();
    clock.advance(300);
    bridge.log.length = 0;
    bridge.deliver('rackFrame', frame({ hostBpm: 98.26, host: [{ t: 'braskenHeat', v: 0.8 }, { t: 'rackMix', v: 0.1 }] }));
    const { rack } = store.getState();
    expect([rack.bpm, rack.p.brasken.heat, rack.mix]).toEqual([98.3, 0.8, 1]);
    expect(bridge.sent().find((m) => m.type === 'params')).toEqual({ type: 'params', p: { braskenHeat: 0.8 } });
    clock.advance(300);
    expect(uiStates(bridge)).toHaveLength(1);
  });

  it('do not follow the host\'s tempo in FREE', () => {
    const { bridge, store } = startedStore();
    store.setSync(false);
    bridge.deliver('rackFrame', frame({ hostBpm: 90 }));
    expect(store.getState().rack.bpm).toBe(120);
  });

  it('with only meters change no rack and send nothing', () => {
    const { bridge, clock, store } = startedStore();
    clock.advance(300);
    bridge.log.length = 0;
    const rack = store.getState().rack;
    bridge.deliver('rackFrame', frame({ fresh: true, inL: 0.5, inR: 0.25 }));
    clock.advance(300);
    expect(store.getState().rack).toBe(rack);
    expect(store.getState().meters.inLevel).toBe(0.5);
    expect(bridge.log).toEqual([]);
  });
});

describe('restores', () => {
  it('replace the rack and the preset name, send the difference and the page state again', () => {
    const { bridge, clock, store } = startedStore();
    clock.advance(300);
    bridge.log.length = 0;
    const saved = { ...initialRack(), chain: ['halvern', 'dovrel'], mix: 0.7 };
    bridge.deliver('gjRestore', { uiState: pageStateText('Rack Deep', saved) });
    expect(store.getState()).toMatchObject({ cur: 'Rack Deep', rack: { chain: ['halvern', 'dovrel'], mix: 0.7 } });
    const params = bridge.sent().find((m) => m.type === 'params').p;
    expect(params).toEqual({ slot1: 13, slot3: 0, slot4: 0, slot5: 0, rackMix: 0.7, braskenOn: 0, tamselOn: 0,
      quiskOn: 0, vardleOn: 0, halvernOn: 1 });
    clock.advance(300);
    expect(JSON.parse(uiStates(bridge)[0].json)).toMatchObject({ cur: 'Rack Deep', rack: { mix: 0.7 } });
  });

  it.each([['unreadable JSON', '{"rack":'], ['no text', undefined], ['a state without a chain', '{"rack":{"p":{}}}']])(
    'ignore %s', (_, uiState) => {
      const { bridge, clock, store } = startedStore();
      clock.advance(300);
      bridge.log.length = 0;
      const before = store.getState();
      bridge.deliver('gjRestore', { uiState });
      clock.advance(300);
      expect(store.getState()).toBe(before);
      expect(bridge.log).toEqual([]);
    });
});
