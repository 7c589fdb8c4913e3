// The unit messages of the message units, computed from the rack: each unit's full
// native parameter set starts from its page model's defaults, takes the chosen
// preset's stored values, and then the rack's own values.
import { BRANNOW_DEFAULTS } from '../model/brannowModel.js';
import { OMBRY_NATIVE_DEFAULTS, ombryTuneHz } from '../model/ombryModel.js';
import { raveloStateValues } from '../model/raveloModel.js';
import { ZEPHRIN_BANDS, ZEPHRIN_DEFAULTS } from '../model/zephrinModel.js';
import { chosenPreset, NO_PRESETS, rawValuesOf } from './unitPresetChoice.js';

const CONSOLE_LAST = 3;
// OMBRY's drive and delay switch on above this much.
const OMBRY_SEND_ON = 0.02;
// The one-shot that pulls the recent sound upward (never de-duplicated).
export const OMBRY_ABDUCT_ID = 19;

const clamp = (x, lo, hi) => Math.min(hi, Math.max(lo, x));
const switchedOn = (v, above = 0.5) => (v > above ? 1 : 0);

export function brannowParams(values, presets = NO_PRESETS) {
  const raw = rawValuesOf(chosenPreset(presets, 'brannow', values));
  return {
    type: 'params',
    p: {
      ...BRANNOW_DEFAULTS, ...raw,
      console: clamp(Math.round(values.console), 0, CONSOLE_LAST),
      crunch: values.crunch, chip: values.chip, noise: values.noise, echo: values.echo,
      drive: values.dac, mix: 1, _byp: 0,
    },
  };
}

export function zephrinParams(values, presets = NO_PRESETS) {
  const raw = rawValuesOf(chosenPreset(presets, 'zephrin', values));
  const bands = {};
  for (const { index, id } of ZEPHRIN_BANDS) {
    bands[`${id}Glow`] = values[`b${index}glow`];
    bands[`${id}Punch`] = values[`b${index}punch`];
    bands[`${id}Width`] = values[`b${index}width`];
    bands[`${id}Echo`] = values[`b${index}echo`];
  }
  return {
    type: 'params',
    p: { ...ZEPHRIN_DEFAULTS, ...raw, mix: values.mix, spDecay: values.space, _byp: 0, ...bands },
  };
}

export function skerrinParams(values, presets = NO_PRESETS) {
  const p = {};
  for (const [key, v] of Object.entries(values)) {
    if (key !== 'preset' && key !== 'mix')
      p[key] = key === 'path' || key === 'rate' ? Math.round(v) : v;
  }
  const drawn = chosenPreset(presets, 'skerrin', values)?.drawn;
  return {
    type: 'params',
    p: { ...p, split: 0, output: 0.5, _mix: values.mix, _byp: 0, _drawn: Array.isArray(drawn) ? drawn : null },
  };
}

// OMBRY's parameters as [id, value] pairs, in the order they are sent.
export function ombryParams(values, bpm, presets = NO_PRESETS) {
  const raw = { ...OMBRY_NATIVE_DEFAULTS, ...rawValuesOf(chosenPreset(presets, 'ombry', values)) };
  return [
    [0, values.depth], [1, ombryTuneHz(values.tune)], [2, Math.round(values.ship)], [3, raw.resMix],
    [4, Math.round(values.location)], [5, values.size], [6, values.decay], [7, 0], [8, values.mix],
    [9, raw.trim], [10, 0], [13, raw.scanOffset], [15, raw.beamLength], [16, raw.lift], [18, raw.dropOn],
    [20, bpm], [21, switchedOn(values.freeze)], [22, raw.autoGain], [23, switchedOn(values.circles)],
    [24, raw.seqSwing], [25, raw.seqDepth], [26, raw.filterOn], [27, raw.filterMode], [28, raw.filterCutoff],
    [29, raw.filterReso], [30, switchedOn(values.drive, OMBRY_SEND_ON)], [31, values.drive], [32, raw.driveTone],
    [33, raw.eqOn], [34, raw.eqLow], [35, raw.eqMidGain], [36, raw.eqMidFreq], [37, raw.eqHigh],
    [38, switchedOn(values.delay, OMBRY_SEND_ON)], [39, raw.delayDiv], [40, raw.delayFeedback],
    [41, raw.delayTone], [42, values.delay], [43, values.dryWet],
  ];
}

// The transport OMBRY runs on: always playing, at the rack's tempo.
export const ombryTransport = (bpm) => ({ type: 'transport', playing: true, bpm });

export const ombryAbduct = () => ({ type: 'param', id: OMBRY_ABDUCT_ID, value: 1 });

export const raveloState = (values, pads) => ({ type: 'state', values: raveloStateValues(values, pads) });
