// The maker's two logos, drawn from simple geometry: the mark is a cairn of three
// stones ("kolm" is three), the lock-up sets it beside the name "KOLM ROCK".
import { encodePng } from './png.js';
import { ellipse, intersect, minus, rasterise, rect, roundedRect, stroke, union } from './shapes.js';

const GOLD = [226, 163, 60];
const CREAM = [243, 241, 236];

export const MARK_SIZE = { width: 337, height: 226 };
export const LOCKUP_SIZE = { width: 459, height: 208 };

// Three stones, largest at the bottom, in a box of 337 x 226 scaled and moved.
function cairn(scale, left, top) {
  const stone = (cx, cy, rx, ry, degrees) =>
    ellipse(left + cx * scale, top + cy * scale, rx * scale, ry * scale, degrees);
  return union(
    stone(168, 174, 152, 44, -1.5),
    stone(160, 92, 108, 31, 2.5),
    stone(176, 32, 60, 22, -4),
  );
}

// Block capitals in a w x h box at (x, y) with stems s wide.
const letters = {
  K: (x, y, w, h, s) => intersect(rect(x, y, w, h), union(
    rect(x, y, s, h),
    stroke(x + s * 0.6, y + h * 0.64, x + w + s * 0.2, y - s * 0.2, s * 1.02),
    stroke(x + s + w * 0.05, y + h * 0.4, x + w + s * 0.1, y + h + s * 0.3, s * 1.02),
  )),
  O: (x, y, w, h, s) => minus(roundedRect(x, y, w, h, w * 0.36), roundedRect(x + s, y + s, w - 2 * s, h - 2 * s, w * 0.12)),
  L: (x, y, w, h, s) => union(rect(x, y, s, h), rect(x, y + h - s, w * 0.92, s)),
  M: (x, y, w, h, s) => intersect(rect(x, y, w, h), union(
    rect(x, y, s, h),
    rect(x + w - s, y, s, h),
    stroke(x + s * 0.4, y - s * 0.2, x + w / 2, y + h * 0.7, s * 0.8),
    stroke(x + w - s * 0.4, y - s * 0.2, x + w / 2, y + h * 0.7, s * 0.8),
  )),
  R: (x, y, w, h, s) => intersect(rect(x, y, w, h), union(
    rect(x, y, s, h),
    minus(roundedRect(x, y, w, h * 0.58, w * 0.3), roundedRect(x + s, y + s, w - 2 * s, h * 0.58 - 2 * s, w * 0.08)),
    stroke(x + w * 0.42, y + h * 0.5, x + w - s * 0.3, y + h + s * 0.2, s * 1.02),
  )),
  C: (x, y, w, h, s) => minus(letters.O(x, y, w, h, s), rect(x + w * 0.55, y + h * 0.38, w, h * 0.24)),
};

// Letters narrower or wider than the rest, as a share of the common width.
const letterWidth = { L: 0.88, M: 1.26 };

function word(text, x, y, { width, height, stem, spacing }) {
  const shapes = [];
  for (const ch of text) {
    const w = width * (letterWidth[ch] ?? 1);
    shapes.push(letters[ch](x, y, w, height, stem));
    x += w + spacing;
  }
  return union(...shapes);
}

export function drawMark() {
  const { width, height } = MARK_SIZE;
  const pixels = rasterise(width, height, [{ shape: cairn(1, 0, 0), colour: GOLD }]);
  return encodePng(width, height, pixels);
}

export function drawLockup() {
  const { width, height } = LOCKUP_SIZE;
  const type = { width: 46, height: 64, stem: 14, spacing: 10 };
  const text = union(word('KOLM', 232, 33, type), word('ROCK', 232, 111, type));
  const pixels = rasterise(width, height, [
    { shape: cairn(0.6, 6, 36), colour: GOLD },
    { shape: text, colour: CREAM },
  ]);
  return encodePng(width, height, pixels);
}
