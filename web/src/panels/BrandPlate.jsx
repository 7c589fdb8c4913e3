import { embeddedAssets } from '../embeddedAssets.js';
import { settings } from '../settings.js';
import { Screw } from '../controls/Screw.jsx';

// The maker's plate at the head of the bay: lock-up, product name and tag line.
export function BrandPlate() {
  return (
    <section className="plate brand-plate">
      <span className="ear"><Screw /><Screw /></span>
      <div className="brand">
        <img className="brand-logo" src={embeddedAssets.lockupLogo} width="230" height="104"
          alt={`${settings.makerName}, est. 2021`} />
        <div className="brand-text">
          <div className="logo">KOLM<br />RACK<span className="logo-dot">.</span></div>
          <div className="tag">AUDIO EFFECTS RACK</div>
        </div>
      </div>
      <span className="ear"><Screw /><Screw /></span>
    </section>
  );
}
