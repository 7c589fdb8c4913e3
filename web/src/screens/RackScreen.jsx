import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { withAutomaticMacros } from '../model/macroFiller.js';
import { FACTORY_RACK_PRESETS } from '../model/rackPresets.js';
import { NO_PRESETS } from '../protocol/unitPresetChoice.js';
import { Bay } from './Bay.jsx';
import { FlowPanel } from './FlowPanel.jsx';
import { meterReads } from './meterReads.js';
import { allPresets } from './presetCatalogue.js';
import { PresetBrowser } from './PresetBrowser.jsx';
import { createRackStore } from './rackStore.js';
import { createScreenStore, FINISHES, startingRack } from './screenStore.js';
import { TopBar } from './TopBar.jsx';
import { useRackScale } from './useRackScale.js';
import { useRackState } from './useRackState.js';
import { useUnitDrag } from './useUnitDrag.js';

function createStores(bridge, factory, unitPresets) {
  const start = startingRack(factory);
  const rackStore = createRackStore({ bridge, presets: unitPresets, rack: start.rack, cur: start.cur,
    chainRule: withAutomaticMacros });
  const screenStore = createScreenStore({ rackStore, factory, unitPresets });
  return { rackStore, screenStore };
}

// The product's one screen: the rack drawn as hardware 1,860 px wide and scaled as a
// whole to the window.
export function RackScreen({ bridge, topBarEnd, factory = FACTORY_RACK_PRESETS, unitPresets = NO_PRESETS }) {
  const { containerRef, rackRef, scale, height } = useRackScale();
  const [{ rackStore, screenStore }] = useState(() => createStores(bridge, factory, unitPresets));
  const rack = useRackState(rackStore, (s) => s.rack);
  const cur = useRackState(rackStore, (s) => s.cur);
  const bypassed = useRackState(rackStore, (s) => s.bypassed);
  const sync = useRackState(rackStore, (s) => s.sync);
  const screen = useSyncExternalStore(screenStore.subscribe, screenStore.getState);
  const slotRefs = useRef({});
  const reads = useMemo(() => meterReads(rackStore), [rackStore]);

  useEffect(() => {
    rackStore.start();
  }, [rackStore]);

  const actions = useMemo(() => ({
    ...screenStore,
    setTempo(bpm) {
      rackStore.setBpm(bpm);
      rackStore.setSync(false);
    },
  }), [rackStore, screenStore]);

  const unitDrag = useUnitDrag({ chain: rack.chain, moveUnit: actions.moveUnit,
    imageOf: (unit) => slotRefs.current[unit] });

  const preset = allPresets(factory, screen.userPresets).find((p) => p.name === cur);
  const presetBar = { preset, cur, ab: screen.ab, favourite: cur !== '' && screen.favourites.includes(cur),
    menuOpen: screen.menuOpen };
  const tempo = { bpm: rack.bpm, free: !sync, inProduct: bridge.inProduct(), onTempo: actions.setTempo,
    onFree: (free) => rackStore.setSync(!free) };
  const caseClass = ['case', FINISHES[screen.finish], bypassed && 'bypassed'].filter(Boolean).join(' ');

  return (
    <div className="kr-screen" ref={containerRef} style={{ height }}>
      <div className="kr" ref={rackRef} style={{ transform: `scale(${scale})` }}>
        <div className={caseClass}>
          <TopBar preset={preset} finish={screen.finish} bypassed={bypassed} onNextFinish={actions.nextFinish}
            onBypass={actions.setBypassed} end={topBarEnd} />
          <main className="kr-body">
            <PresetBrowser factory={factory} screen={screen} cur={cur} chain={rack.chain} unitDrag={unitDrag}
              actions={actions} />
            <Bay rack={rack} cur={cur} screen={screen} factory={factory} presets={unitPresets}
              presetBar={presetBar} tempo={tempo} reads={reads} unitDrag={unitDrag} slotRefs={slotRefs}
              actions={actions} />
            <FlowPanel rack={rack} dropTarget={unitDrag.drag?.flow ?? null} unitDrag={unitDrag} actions={actions} />
          </main>
        </div>
      </div>
    </div>
  );
}
