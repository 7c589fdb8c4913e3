import { useEffect } from 'react';
import { startRackScreen } from '../bridge/handshake.js';
import { BrandPlate } from '../panels/BrandPlate.jsx';
import { BlankPlate } from '../panels/BlankPlate.jsx';
import { useRackScale } from './useRackScale.js';

// Rack spaces the empty bay shows below the maker's plate.
const EMPTY_SPACES = 6;
// The rack starts in SYNC mode: tempo 0 lets the host's tempo lead.
const START_TEMPO = 0;

// The rack's own start-up: its keys and unit messages, its listeners, "ready" and
// the tempo. The rack holds no units yet, so it has no keys to send and nothing to
// apply from frames or a restored state.
const noRackToSend = () => {};
const noMetersYet = () => {};
const noRackToRestore = () => {};

export function RackScreen({ bridge, topBarEnd }) {
  const { containerRef, rackRef, scale, height } = useRackScale();

  useEffect(() => {
    startRackScreen(bridge, {
      sendRack: noRackToSend,
      onFrame: noMetersYet,
      onRestore: noRackToRestore,
      bpm: START_TEMPO,
    });
  }, [bridge]);

  return (
    <div className="kr-screen" ref={containerRef} style={{ height }}>
      <div className="kr" ref={rackRef} style={{ transform: `scale(${scale})` }}>
        <div className="case walnut">
          <header className="topbar">
            <div className="topbar-fill" />
            {topBarEnd}
          </header>
          <main className="kr-body">
            <div className="bay">
              <BrandPlate />
              {Array.from({ length: EMPTY_SPACES }, (_, i) => <BlankPlate key={i} />)}
            </div>
          </main>
        </div>
      </div>
    </div>
  );
}
