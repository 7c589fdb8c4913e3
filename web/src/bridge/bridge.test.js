import { describe, expect, it, vi } from 'vitest';
import { createBridge } from './bridge.js';

function fakeBackend() {
  return { emitEvent: vi.fn(), addEventListener: vi.fn() };
}

describe('bridge client', () => {
  it('sends every message as "gjToNative" and registers listeners on the backend', () => {
    const backend = fakeBackend();
    const bridge = createBridge({ __JUCE__: { backend } });
    const handler = () => {};

    bridge.send({ type: 'ready' });
    bridge.listen('rackFrame', handler);

    expect(bridge.inProduct()).toBe(true);
    expect(backend.emitEvent).toHaveBeenCalledExactlyOnceWith('gjToNative', { type: 'ready' });
    expect(backend.addEventListener).toHaveBeenCalledExactlyOnceWith('rackFrame', handler);
  });

  it('finds a backend that appears after the bridge was made', () => {
    const host = {};
    const bridge = createBridge(host);
    expect(bridge.inProduct()).toBe(false);
    host.__JUCE__ = { backend: fakeBackend() };
    bridge.send({ type: 'stop' });
    expect(host.__JUCE__.backend.emitEvent).toHaveBeenCalledOnce();
  });

  it.each([
    ['no __JUCE__ at all', {}],
    ['__JUCE__ without a backend', { __JUCE__: {} }],
    ['a backend that is not an object', { __JUCE__: { backend: 'yes' } }],
    ['a null backend', { __JUCE__: { backend: null } }],
  ])('outside the product (%s) sends and listens to nothing, without failing', (_, host) => {
    const bridge = createBridge(host);
    expect(bridge.inProduct()).toBe(false);
    expect(bridge.backend()).toBeUndefined();
    expect(() => bridge.send({ type: 'ready' })).not.toThrow();
    expect(() => bridge.listen('rackFrame', () => {})).not.toThrow();
  });
});
