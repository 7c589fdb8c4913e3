// Fixed-point texts that never read "-0.0": a value that rounds to zero is zero.
export function fixed(value, decimals) {
  const text = value.toFixed(decimals);
  return Number(text) === 0 ? (0).toFixed(decimals) : text;
}

// The same with a "+" before a value that is positive once rounded.
export function signedFixed(value, decimals) {
  const text = fixed(value, decimals);
  return Number(text) > 0 ? `+${text}` : text;
}
