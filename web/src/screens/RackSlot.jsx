import { forwardRef } from 'react';
import { FoldedStrip } from '../controls/FoldedStrip.jsx';
import { LevelLamp } from '../controls/LevelLamp.jsx';
import { PowerIcon } from '../controls/icons.jsx';
import { Screw } from '../controls/Screw.jsx';
import { UNIT_DESCRIPTORS } from '../model/unitDescriptors.js';
import { OWN_BYPASS, panelFor } from '../panels/unitPanels.js';

// One unit in the rack: ears, the grip to drag it by, its panel (or its strip when
// folded) and the side strip of fold, power, solo, remove, level and bypass.
export const RackSlot = forwardRef(function RackSlot({ unit, rack, presets, lifting, marker, reads, actions,
  dragProps, dropProps }, ref) {
  const { name } = UNIT_DESCRIPTORS[unit];
  const off = rack.off[unit] === true;
  const folded = rack.small[unit] === true;
  const soloed = rack.solo === unit;
  const dim = rack.solo !== null && rack.solo !== unit;
  const ownBypass = OWN_BYPASS.has(unit);
  const Panel = panelFor(unit);
  const unitProps = {
    unit,
    p: rack.p[unit],
    set: (key, value) => actions.setValue(unit, key, value),
    presets: presets[unit] ?? [],
    onPreset: (index) => actions.choosePreset(unit, index),
  };
  const classes = ['slot', off && 'off', dim && 'dim', lifting && 'lifting', folded && 'folded'].filter(Boolean);

  return (
    <section ref={ref} className={classes.join(' ')} aria-label={name} {...dropProps}>
      {marker === 'above' && <span className="insert above" aria-hidden="true" />}
      {marker === 'below' && <span className="insert below" aria-hidden="true" />}
      <span className="ear left"><Screw /><Screw /></span>
      <span className="grip" draggable="true" role="img" aria-label={`Drag to move ${name}`}
        title={`Drag to move ${name}`} {...dragProps} />
      {folded ? <FoldedStrip {...unitProps} />
        : <Panel {...unitProps} off={off} onOff={ownBypass ? () => actions.toggleOff(unit) : undefined} />}
      <div className="side">
        <button type="button" className="sbtn" title={folded ? 'Show the full unit' : 'Fold to a strip'}
          aria-label={folded ? `Show the full ${name}` : `Fold ${name} to a strip`}
          onClick={() => actions.toggleSmall(unit)}>{folded ? '▾' : '▴'}</button>
        <button type="button" className={`sbtn${off ? '' : ' on'}`} title="Unit on / off" aria-pressed={!off}
          aria-label={`${name} on / off`} onClick={() => actions.toggleOff(unit)}><PowerIcon /></button>
        <button type="button" className={`sbtn${soloed ? ' solo' : ''}`} title="Solo this unit" aria-pressed={soloed}
          aria-label={`Solo ${name}`} onClick={() => actions.toggleSolo(unit)}>S</button>
        <button type="button" className="sbtn" title={`Remove ${name} from the rack`}
          aria-label={`Remove ${name} from the rack`} onClick={() => actions.toggleUnit(unit)}>✕</button>
        {!folded && <LevelLamp label={`${name} level`} read={reads.unitPeak(unit)} />}
        {!folded && !ownBypass && (
          <button type="button" className={`vbyp${off ? ' on' : ''}`} aria-pressed={off}
            aria-label={`Bypass ${name}`}
            title={off ? 'Bypassed: click to switch the unit back in' : 'Bypass this unit'}
            onClick={() => actions.toggleOff(unit)}><span>Bypass</span></button>
        )}
      </div>
      <span className="ear right"><Screw /><Screw /></span>
    </section>
  );
});
