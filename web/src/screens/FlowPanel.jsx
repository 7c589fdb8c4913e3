import { UNIT_DESCRIPTORS } from '../model/unitDescriptors.js';
import { unitStyle } from '../controls/unitLook.js';

// The chain as a flow from AUDIO IN to OUT, with buttons to reorder and remove.
export function FlowPanel({ rack, dropTarget, unitDrag, actions }) {
  const last = rack.chain.length - 1;
  return (
    <aside className="flow" aria-label="CONFIGURATION">
      <h2>CONFIGURATION</h2>
      <div className="fnode io-node">AUDIO IN</div>
      {rack.chain.map((unit, index) => {
        const { name } = UNIT_DESCRIPTORS[unit];
        const classes = ['fnode', 'unit-node', rack.off[unit] && 'off', dropTarget === index && 'target'];
        return (
          <div key={unit} className="fstep">
            <span className="fline" aria-hidden="true" />
            <div className={classes.filter(Boolean).join(' ')} style={unitStyle(unit)} {...unitDrag.source(unit)}
              {...unitDrag.flowNode(index)}>
              <span className="fpos">{index + 1} · effect</span>
              <b className="fname">{name}</b>
              <span className="fbtns">
                <button type="button" aria-label={`Move ${name} up`} disabled={index === 0}
                  onClick={() => actions.moveUnit(unit, index - 1)}>▲</button>
                <button type="button" aria-label={`Remove ${name}`} onClick={() => actions.toggleUnit(unit)}>✕</button>
                <button type="button" aria-label={`Move ${name} down`} disabled={index === last}
                  onClick={() => actions.moveUnit(unit, index + 2)}>▼</button>
              </span>
            </div>
          </div>
        );
      })}
      <span className="fline" aria-hidden="true" />
      <div className="fnode io-node">OUT</div>
      <p className="fcount"><b>{`${rack.chain.length} EFFECTS`}</b><span>DRAG, OR USE ▲ ▼, TO REORDER</span></p>
    </aside>
  );
}
