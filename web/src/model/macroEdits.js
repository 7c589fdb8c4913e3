// Editing macros by hand in the mapper. Every edit marks the macro `custom`, so the
// automatic macros leave it alone from then on.
import { fillMacros } from './macroFiller.js';
import { MAX_MACROS } from './rackSanitise.js';
import { macroKeys } from './unitDefaults.js';

export const MACRO_NAME_LENGTH = 14;
const NEW_MACRO_VALUE = 0.5;
const clamp01 = (x) => Math.min(1, Math.max(0, x));

function editMacro(rack, index, edit) {
  const macro = rack.macros[index];
  if (!macro)
    return rack;
  const macros = rack.macros.map((m, i) => (i === index ? { ...edit(m), custom: true } : m));
  return { ...rack, macros };
}

export function addMacro(rack) {
  if (rack.macros.length >= MAX_MACROS)
    return rack;
  const macro = { name: `Macro ${rack.macros.length + 1}`, tg: '', v: NEW_MACRO_VALUE, t: [], custom: true };
  return { ...rack, macros: [...rack.macros, macro] };
}

export const renameMacro = (rack, index, name) =>
  editMacro(rack, index, (m) => ({ ...m, name: String(name).slice(0, MACRO_NAME_LENGTH) }));

// A control the macro may drive, added once, over its whole range.
export function addMacroTarget(rack, index, unit, key) {
  const macro = rack.macros[index];
  if (!macro || !macroKeys(unit).includes(key) || macro.t.some(([u, k]) => u === unit && k === key))
    return rack;
  return editMacro(rack, index, (m) => ({ ...m, t: [...m.t, [unit, key, 0, 1]] }));
}

export const removeMacroTarget = (rack, index, target) =>
  editMacro(rack, index, (m) => ({ ...m, t: m.t.filter((_, j) => j !== target) }));

// One end of a target's range (end 2: from, 3: to), given in percent.
export function setMacroTargetEnd(rack, index, target, end, percent) {
  if (!Number.isFinite(percent) || (end !== 2 && end !== 3))
    return rack;
  return editMacro(rack, index, (m) => ({
    ...m,
    t: m.t.map((t, j) => (j === target ? t.map((x, i) => (i === end ? clamp01(percent / 100) : x)) : t)),
  }));
}

// The knob handed back to the rack: this macro goes, and the automatic ones fill in.
export function backToAutomatic(rack, index) {
  if (!rack.macros[index])
    return rack;
  const rest = rack.macros.filter((_, i) => i !== index);
  return { ...rack, macros: fillMacros(rack.chain, rack.p, rest) };
}

// The units of the chain that have controls a macro can drive, and those controls
// of a unit the macro does not drive yet.
export const drivableUnits = (chain) => chain.filter((unit) => macroKeys(unit).length > 0);

export const unmappedKeys = (macro, unit) =>
  macroKeys(unit).filter((key) => !macro.t.some(([u, k]) => u === unit && k === key));
