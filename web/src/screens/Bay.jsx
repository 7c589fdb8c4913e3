import { useRef } from 'react';
import { showsInsertMarker } from '../model/rackMoves.js';
import { MacroMapper } from './MacroMapper.jsx';
import { MasterUnit } from './MasterUnit.jsx';
import { PresetMenu } from './PresetMenu.jsx';
import { RackSlot } from './RackSlot.jsx';

// Where the insert marker of a drag stands: above slot `position`, or below the last.
function markerOf(chain, drag, index) {
  if (!drag || drag.position === null || !showsInsertMarker(chain, drag.unit, drag.position))
    return undefined;
  if (drag.position === index)
    return 'above';
  return drag.position === chain.length && index === chain.length - 1 ? 'below' : undefined;
}

// The bay: the master unit, then one slot per unit of the chain.
export function Bay({ rack, cur, screen, factory, presets, presetBar, tempo, reads, unitDrag, slotRefs, actions }) {
  const openerRef = useRef(null);
  const { drag } = unitDrag;
  const mapperMacro = screen.mapper !== null ? rack.macros[screen.mapper] : undefined;
  return (
    <div className="bay" {...unitDrag.bay()}>
      <MasterUnit rack={rack} presetBar={{ ...presetBar, mainRef: openerRef }} tempo={tempo} mapper={screen.mapper}
        reads={reads} actions={actions} dropProps={unitDrag.master()} />
      {screen.menuOpen && <PresetMenu factory={factory} screen={screen} cur={cur} opener={openerRef}
        actions={actions} />}
      {mapperMacro && <MacroMapper macro={mapperMacro} index={screen.mapper} chain={rack.chain} learn={screen.learn}
        actions={actions} />}
      <h2 className="bay-head">EFFECTS <span>process your track, top to bottom</span></h2>
      {rack.chain.length === 0 && (
        <div className="empty-rack">EMPTY RACK · CLICK OR DRAG A MODULE FROM THE LEFT</div>
      )}
      {rack.chain.map((unit, index) => (
        <RackSlot key={unit} ref={(element) => { slotRefs.current[unit] = element; }} unit={unit} rack={rack}
          presets={presets} lifting={drag?.unit === unit && (drag.position !== null || drag.flow !== null)}
          marker={markerOf(rack.chain, drag, index)} reads={reads} actions={actions}
          dragProps={unitDrag.source(unit)} dropProps={unitDrag.slot(index)} />
      ))}
    </div>
  );
}
