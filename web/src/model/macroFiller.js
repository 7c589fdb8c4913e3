// The rack's automatic macros: whenever the chain changes, the macro knobs are
// filled from the ranked definitions so that each unit of the chain gets its turn.
// Macros the user made or changed (`custom`) are never touched.
import { MACRO_DEFINITIONS } from './macroDefinitions.js';
import { MAX_MACROS } from './rackSanitise.js';

const targetId = ([unit, key]) => `${unit}.${key}`;
const firstUnit = (macro) => macro.t[0]?.[0];
const clamp01 = (x) => Math.min(1, Math.max(0, x));

// A definition made a macro, its knob where its first target stands now.
function macroFrom(definition, p) {
  const [unit, key, from, to] = definition.t[0];
  const current = p?.[unit]?.[key];
  const position = to === from ? 0 : ((Number.isFinite(current) ? current : from) - from) / (to - from);
  return { name: definition.name, tg: definition.tg, v: clamp01(position), t: definition.t.map((t) => [...t]),
    custom: false };
}

const sameMacros = (a, b) => a.length === b.length && JSON.stringify(a) === JSON.stringify(b);

export function fillMacros(chain, p, macros) {
  const inChain = new Set(chain);
  const result = macros
    .filter((m) => m.custom || (m.t.length > 0 && m.t.every(([unit]) => inChain.has(unit))))
    .slice(0, MAX_MACROS);
  const candidates = MACRO_DEFINITIONS.filter((d) => d.t.every(([unit]) => inChain.has(unit)));
  const names = new Set(result.map((m) => m.name));
  const moved = new Set(result.flatMap((m) => m.t.map(targetId)));
  const add = (definition) => {
    result.push(macroFrom(definition, p));
    names.add(definition.name);
    definition.t.forEach((t) => moved.add(targetId(t)));
  };

  // Round robin over the chain, one definition per unit and round.
  for (let round = 0; round < MAX_MACROS && result.length < MAX_MACROS; round++) {
    let added = false;
    for (const unit of chain) {
      if (result.length >= MAX_MACROS)
        break;
      const next = candidates.find((d) => d.t[0][0] === unit && !names.has(d.name)
        && d.t.every((t) => !moved.has(targetId(t))));
      if (next) {
        add(next);
        added = true;
      }
    }
    if (!added)
      break;
  }

  // A unit left without a knob takes the place of a unit's second one.
  for (const unit of chain) {
    if (result.some((m) => m.t.some(([u]) => u === unit)))
      continue;
    const next = candidates.find((d) => d.t[0][0] === unit && !names.has(d.name));
    if (!next)
      continue;
    for (let i = result.length - 1; i >= 0; i--) {
      const macro = result[i];
      if (macro.custom || !result.some((other, j) => j !== i && firstUnit(other) === firstUnit(macro)))
        continue;
      names.delete(macro.name);
      result[i] = macroFrom(next, p);
      names.add(next.name);
      break;
    }
  }

  return sameMacros(result, macros) ? macros : result;
}

// The rack with its macros filled for its chain (the same rack when they stay).
export function withAutomaticMacros(rack) {
  const macros = fillMacros(rack.chain, rack.p, rack.macros);
  return macros === rack.macros ? rack : { ...rack, macros };
}
