// A rounded-rectangle path for canvases that lack one. Radii come as one value, two
// (top-left and bottom-right, then top-right and bottom-left) or four (clockwise from
// the top left); each is held to half the rectangle's smaller side.
export function cornerRadii(radii, width, height) {
  const list = Array.isArray(radii) ? radii : [radii];
  const numbers = list.map((r) => (typeof r === 'number' && Number.isFinite(r) ? Math.max(0, r) : 0));
  const [tl, tr, br, bl] = numbers.length >= 4 ? numbers.slice(0, 4)
    : numbers.length === 2 ? [numbers[0], numbers[1], numbers[0], numbers[1]]
      : [numbers[0] ?? 0, numbers[0] ?? 0, numbers[0] ?? 0, numbers[0] ?? 0];
  const limit = Math.min(Math.abs(width), Math.abs(height)) / 2;
  return [tl, tr, br, bl].map((r) => Math.min(r, limit));
}

function roundRect(x, y, w, h, radii = 0) {
  const [tl, tr, br, bl] = cornerRadii(radii, w, h);
  this.moveTo(x + tl, y);
  this.lineTo(x + w - tr, y);
  this.arcTo(x + w, y, x + w, y + tr, tr);
  this.lineTo(x + w, y + h - br);
  this.arcTo(x + w, y + h, x + w - br, y + h, br);
  this.lineTo(x + bl, y + h);
  this.arcTo(x, y + h, x, y + h - bl, bl);
  this.lineTo(x, y + tl);
  this.arcTo(x, y, x + tl, y, tl);
  this.closePath();
}

export function supplyRoundRect(proto) {
  if (proto && typeof proto.roundRect !== 'function')
    Object.defineProperty(proto, 'roundRect', { configurable: true, writable: true, value: roundRect });
}
