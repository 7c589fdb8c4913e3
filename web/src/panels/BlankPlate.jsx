import { Screw } from '../controls/Screw.jsx';

// An empty rack space, closed by a plain plate as on real hardware.
export function BlankPlate() {
  return (
    <div className="plate blank-plate" aria-hidden="true">
      <span className="ear"><Screw /><Screw /></span>
      <div className="blank-face" />
      <span className="ear"><Screw /><Screw /></span>
    </div>
  );
}
