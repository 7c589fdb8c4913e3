import { faderCapTop } from './controlValues.js';
import { XYPad } from './XYPad.jsx';

// An upright fader: an XY pad whose y is turned over.
export function Fader({ label, value, onChange }) {
  return (
    <XYPad className="fader" x={0.5} y={1 - value} label={label} onChange={(_, y) => onChange(1 - y)}>
      <span className="tr" />
      <span className="cap" style={{ top: faderCapTop(value) }} />
      <span className="fl">{label}</span>
    </XYPad>
  );
}
