import { embeddedAssets } from '../embeddedAssets.js';
import { UNIT_DESCRIPTORS } from '../model/unitDescriptors.js';
import { UNIT_CODES } from './unitLook.js';

const markStyle = { maskImage: `url(${embeddedAssets.markLogo})`, WebkitMaskImage: `url(${embeddedAssets.markLogo})` };

// A unit's name in its own lettering, the maker's mark after it, and its sub-line.
export function UnitName({ unit }) {
  const { name, sub } = UNIT_DESCRIPTORS[unit];
  return (
    <div className="uhead">
      <div className={`uname u-${UNIT_CODES[unit]}`}>{name}<span className="vmark" style={markStyle} /></div>
      <div className="usub">{sub}</div>
    </div>
  );
}
