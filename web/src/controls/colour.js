// A six-digit hex colour with an opacity, in the CSS form rgba(r,g,b,a).
export function rgba(hex, alpha) {
  const digits = /^#?([0-9a-f]{6})$/i.exec(hex ?? '')?.[1] ?? '000000';
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(digits.slice(i, i + 2), 16));
  return `rgba(${r},${g},${b},${alpha})`;
}
