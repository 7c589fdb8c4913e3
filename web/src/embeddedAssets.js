// Addresses of the embedded files the script itself asks for, relative to the page.
// The web build writes each under exactly this name.
export const embeddedAssets = Object.freeze({
  lockupLogo: './assets/kolm-rock-lockup-BnFjti8n.png',
  markLogo: './assets/kolm-rock-mark-BT_clZyH.png',
  renderModule: './assets/bench-iVg2AbkH.js',
  stretchModule: './assets/SignalsmithStretch-CN6NOA0F.mjs',
});
