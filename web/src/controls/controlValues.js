// What the controls do with a pointer, a key or a wheel, as pure functions of the
// value they show. Every value is 0..1.
const clamp01 = (x) => Math.min(1, Math.max(0, x));
// Key steps leave no float dust behind (0.65, not 0.6500000000000001).
const tidy = (x) => Math.round(x * 1e9) / 1e9;

// Knob: 150 px of upward travel covers the whole range.
export const KNOB_DRAG_PX = 150;
export const KNOB_KEY_STEP = 0.05;
export const KNOB_WHEEL_PX = 800;

export const knobDragValue = (startValue, startY, y) => clamp01(startValue + (startY - y) / KNOB_DRAG_PX);

const KNOB_KEYS = { ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1 };

// The value after a key, or undefined for a key the knob does not take.
export function knobKeyValue(v, key) {
  const direction = KNOB_KEYS[key];
  return direction === undefined ? undefined : tidy(clamp01(v + direction * KNOB_KEY_STEP));
}

export const knobWheelValue = (v, deltaY) => clamp01(v - deltaY / KNOB_WHEEL_PX);

// XY pad: the pointer's place in the pad (y grows downward); keys move by 0.04.
export const PAD_KEY_STEP = 0.04;

export const padPointValue = (clientX, clientY, box) => ({
  x: clamp01((clientX - box.left) / box.width),
  y: clamp01((clientY - box.top) / box.height),
});

const PAD_KEYS = { ArrowRight: [1, 0], ArrowLeft: [-1, 0], ArrowDown: [0, 1], ArrowUp: [0, -1] };

export function padKeyValue({ x, y }, key) {
  const move = PAD_KEYS[key];
  if (!move)
    return undefined;
  return { x: tidy(clamp01(x + move[0] * PAD_KEY_STEP)), y: tidy(clamp01(y + move[1] * PAD_KEY_STEP)) };
}

// Fader: an XY pad turned upside down; its cap travels 78 px below a 4 px margin.
export const faderCapTop = (v) => 4 + (1 - clamp01(v)) * 78;

// Unit-preset picker: the preset before or after `index` (-1 for none), wrapping.
export function stepPresetIndex(index, count, direction) {
  if (count <= 0)
    return -1;
  return direction < 0 ? (Math.max(0, index) - 1 + count) % count : (index + 1) % count;
}
