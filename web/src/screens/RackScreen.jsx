import { useEffect, useState } from 'react';
import { BrandPlate } from '../panels/BrandPlate.jsx';
import { BlankPlate } from '../panels/BlankPlate.jsx';
import { createRackStore } from './rackStore.js';
import { useRackScale } from './useRackScale.js';

// Rack spaces the empty bay shows below the maker's plate.
const EMPTY_SPACES = 6;

// The rack screen holds the rack (its store sends it to the native side and takes
// back frames and restores); its units are not drawn yet.
export function RackScreen({ bridge, topBarEnd }) {
  const { containerRef, rackRef, scale, height } = useRackScale();
  const [store] = useState(() => createRackStore({ bridge }));

  useEffect(() => {
    store.start();
  }, [store]);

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
