import { embeddedAssets } from '../embeddedAssets.js';
import { settings } from '../settings.js';

// The maker's lock-up, the product's name and its tag line.
export function BrandBlock() {
  return (
    <div className="brand">
      <img className="brand-logo" src={embeddedAssets.lockupLogo} width="115" height="52"
        alt={`${settings.makerName}, est. 2021`} />
      <div className="logo">KOLM<br />RACK<span className="logo-dot">.</span></div>
      <div className="tag">AUDIO EFFECTS RACK</div>
    </div>
  );
}
