import { describe, expect, it } from 'vitest';
import { initialRack, setUnitValue } from '../model/rackState.js';
import { createRackSender } from './rackSender.js';

function recordingSender() {
  const sent = [];
  return { sent, sender: createRackSender((message) => sent.push(message)) };
}

const types = (messages) => messages.map((m) => m.type);

describe('sendRackValues', () => {
  it('sends all 157 keys first, "params" before "hostParam", and nothing for the same rack again', () => {
    const { sent, sender } = recordingSender();
    const rack = initialRack();
    sender.sendRackValues(rack, false);
    expect(types(sent)).toEqual(['params', 'hostParam']);
    expect(Object.keys(sent[0].p)).toHaveLength(157);
    expect(Object.keys(sent[1].values)).toEqual(Object.keys(sent[0].p));

    sender.sendRackValues({ ...rack }, false);
    expect(sent).toHaveLength(2);
  });

  it('sends only what moved, and a value changed back', () => {
    const { sent, sender } = recordingSender();
    const rack = initialRack();
    sender.sendRackValues(rack, false);
    const louder = setUnitValue(rack, 'tamsel', 'bodyR', 4);
    sender.sendRackValues(louder, false);
    sender.sendRackValues(rack, false);
    expect(sent.slice(2)).toEqual([
      { type: 'params', p: { tamselBodyR: 4 } },
      { type: 'hostParam', values: { tamselBodyR: 1 } },
      { type: 'params', p: { tamselBodyR: 1 } },
      { type: 'hostParam', values: { tamselBodyR: 0.25 } },
    ]);
  });

  it('BYPASS sends a rack mix of 0, and the rack mix again when it goes off', () => {
    const { sent, sender } = recordingSender();
    const rack = { ...initialRack(), mix: 0.8 };
    sender.sendRackValues(rack, false);
    sender.sendRackValues(rack, true);
    sender.sendRackValues(rack, false);
    expect(sent.slice(2).map((m) => m.p ?? m.values)).toEqual([{ rackMix: 0 }, { rackMix: 0 }, { rackMix: 0.8 },
      { rackMix: 0.8 }]);
  });

  it('a turned macro sends its key and every target that moved in one "params" and one "hostParam"', () => {
    const { sent, sender } = recordingSender();
    const rack = { ...initialRack(), macros: [{ name: 'Heat', tg: '', v: 0.5, custom: true,
      t: [['brasken', 'heat', 0.2, 0.8], ['tosselfx', 'echoY', 0, 1], ['dovrel', 'hull', 0.25, 0.25]] }] };
    sender.sendRackValues(rack, false);
    const turned = { ...rack, macros: [{ ...rack.macros[0], v: 1 }],
      p: { ...rack.p, brasken: { ...rack.p.brasken, heat: 0.8 }, tosselfx: { ...rack.p.tosselfx, echoY: 1 } } };
    sender.sendRackValues(turned, false);
    expect(sent.slice(2)).toEqual([
      { type: 'params', p: { macro1: 1, braskenHeat: 0.8, tosselfxEchoY: 1 } },
      { type: 'hostParam', values: { macro1: 1, braskenHeat: 0.8, tosselfxEchoY: 1 } },
    ]);
  });
});

describe('unit messages', () => {
  const unitMessages = (sent) => sent.filter((m) => m.type === 'unitMsg');

  it('sends BRANNOW, ZEPHRIN, SKERRIN, HALVERN, every OMBRY parameter and its transport once', () => {
    const { sent, sender } = recordingSender();
    sender.sendUnitMessages(initialRack());
    const messages = unitMessages(sent);
    expect(messages.slice(0, 4).map((m) => [m.unit, m.msg.type])).toEqual([['brannow', 'params'],
      ['zephrin', 'params'], ['skerrin', 'params'], ['halvern', 'params']]);
    const ombry = messages.slice(4);
    expect(ombry).toHaveLength(40);
    expect(ombry.at(-1).msg).toEqual({ type: 'transport', playing: true, bpm: 120 });

    sender.sendUnitMessages(initialRack());
    expect(unitMessages(sent)).toHaveLength(44);
  });

  it('a tempo change resends only what depends on the tempo', () => {
    const { sent, sender } = recordingSender();
    const rack = initialRack();
    sender.sendUnitMessages(rack);
    sent.length = 0;
    sender.sendUnitMessages({ ...rack, bpm: 90 });
    expect(sent.map((m) => [m.unit, m.msg.type, m.msg.id])).toEqual([['halvern', 'params', undefined],
      ['ombry', 'param', 20], ['ombry', 'transport', undefined]]);
  });

  it('de-duplicates each OMBRY parameter by its own id', () => {
    const { sent, sender } = recordingSender();
    const rack = initialRack();
    sender.sendUnitMessages(rack);
    sent.length = 0;
    sender.sendUnitMessages(setUnitValue(rack, 'ombry', 'drive', 0.5));
    expect(sent.map((m) => m.msg)).toEqual([{ type: 'param', id: 30, value: 1 }, { type: 'param', id: 31, value: 0.5 }]);
  });

  it('sends the abduct one-shot every time', () => {
    const { sent, sender } = recordingSender();
    sender.sendOmbryAbduct();
    sender.sendOmbryAbduct();
    expect(sent).toEqual(Array(2).fill({ type: 'unitMsg', unit: 'ombry', msg: { type: 'param', id: 19, value: 1 } }));
  });

  it('sends RAVELO\'s state only while RAVELO is in the chain, and only when it changed', () => {
    const { sent, sender } = recordingSender();
    const rack = initialRack();
    sender.sendRaveloState(rack, {});
    expect(sent).toEqual([]);
    const withRavelo = { ...rack, chain: [...rack.chain, 'ravelo'] };
    sender.sendRaveloState(withRavelo, {});
    sender.sendRaveloState(withRavelo, {});
    sender.sendRaveloState(withRavelo, { KILL: true });
    expect(sent.map((m) => m.msg.values.at(-1))).toEqual([0, 1]);
    expect(sent[0].msg.values).toHaveLength(57);
  });
});
