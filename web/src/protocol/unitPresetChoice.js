// The unit preset a unit has chosen, from a registry of unit id -> list of presets.
export const NO_PRESETS = Object.freeze({});

export function chosenPreset(presets, unit, values) {
  const index = values?.preset;
  const list = presets?.[unit];
  if (!Array.isArray(list) || !Number.isInteger(index) || index < 0)
    return undefined;
  return list[index];
}

// The native values a chosen preset stores (ZEPHRIN, BRANNOW, OMBRY), only numbers.
export function rawValuesOf(preset) {
  const raw = preset?.raw;
  if (typeof raw !== 'object' || raw === null)
    return {};
  return Object.fromEntries(Object.entries(raw).filter(([, v]) => typeof v === 'number' && Number.isFinite(v)));
}
