import { useSyncExternalStore } from 'react';

// A part of the rack store's state for a component: `select` must return a part
// that only changes when it changes (state.rack, state.meters, ...), so that a frame
// full of meters does not redraw what shows the rack.
export function useRackState(store, select) {
  return useSyncExternalStore(store.subscribe, () => select(store.getState()));
}
