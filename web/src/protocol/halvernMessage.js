// HALVERN's unit message: the era model turns the rack's year and room into the
// values of the six modules, the rack's overrides and the chosen era record adjust
// them, and the medium and the throw echo follow the era unless told otherwise.
import { ERA_FORMATS, ERA_THROW_MODES, FORMAT_MEDIA, MEDIUM_MODES, THROW_MODES } from '../model/halvern/eraAnchors.js';
import { eraIndex, eraValues, fadeToNeutral, valueAtPosition, year } from '../model/halvern/eraModel.js';
import { ERA_PARAMETERS, HALVERN_MODULES } from '../model/halvern/eraParameters.js';
import { chosenPreset, NO_PRESETS } from './unitPresetChoice.js';

const clamp = (x, lo, hi) => Math.min(hi, Math.max(lo, x));
const isNumber = (x) => typeof x === 'number' && Number.isFinite(x);
// An override key at 0 or more replaces the computed value; -1 follows the year.
const isSet = (v) => isNumber(v) && v >= 0;

// The name of a module parameter in the rack and in the message.
const KEY_NAMES = { 'input.gain': 'inGain', 'output.gain': 'outGain' };
const keyOf = (id) => KEY_NAMES[id] ?? id.split('.')[1];
const PARAMETER_KEYS = ERA_PARAMETERS.map((param) => [param, keyOf(param.id)]);

// A chosen record counts when its year and room are (nearly) the rack's.
const MATCH_YEARS = 1;
const MATCH_ROOM = 0.03;
const FULL_DEPTH = 100;
const FADE_BELOW_DEPTH = 99.9;
// How far the squash knob moves the threshold either side of its middle, in dB.
const SQUASH_THRESHOLD_DB = 14;
const ONSET_THRESHOLD_DB = 6;
const FULL_NOISE = 100;
// Throw note values by `tx`, in beats: 1/16, 1/8T, 1/8, 1/8D, 1/4, 1/4D, 1/2.
const THROW_BEATS = [0.25, 1 / 3, 0.5, 0.75, 1, 1.5, 2];
const THROW_SLOWEST_BPM = 40;
const THROW_MAX_FEEDBACK = 0.9;
const THROW_TONE = 50;
const THROW_LEVEL = 60;

function matchingRecord(values, y, presets) {
  const record = chosenPreset(presets, 'halvern', values)?.halvern;
  if (!record || !isNumber(record.year) || !isNumber(record.room))
    return undefined;
  return Math.abs(record.year - y) <= MATCH_YEARS && Math.abs(record.room - values.room) <= MATCH_ROOM
    ? record : undefined;
}

function layOverrides(modules, overrides) {
  for (const param of ERA_PARAMETERS) {
    const v = overrides?.[param.id];
    if (Object.hasOwn(overrides ?? {}, param.id) && isNumber(v))
      modules[param.id] = clamp(v, param.min, param.max);
  }
}

function moduleValues(values, y, record) {
  const recordDepth = isNumber(record?.depth) ? record.depth : FULL_DEPTH;
  const depth = values.depth >= 0 ? values.depth * 100 : recordDepth;
  let modules = eraValues(y, values.room);
  if (record || depth < FADE_BELOW_DEPTH) {
    modules = fadeToNeutral(modules, depth / 100);
    layOverrides(modules, record?.overrides);
  }
  for (const [param, key] of PARAMETER_KEYS) {
    if (isSet(values[key]))
      modules[param.id] = valueAtPosition(param, values[key]);
  }
  const threshold = ERA_PARAMETERS.find((p) => p.id === 'squash.threshold');
  modules[threshold.id] = clamp(modules[threshold.id] + (0.5 - values.squash) * SQUASH_THRESHOLD_DB,
    threshold.min, threshold.max);
  return modules;
}

const percentOr = (v, fallback) => (isNumber(v) ? clamp(v, 0, 100) : fallback);

function medium(values, y, record) {
  const stored = record?.medium;
  const base = stored && MEDIUM_MODES.includes(stored.mode)
    ? stored : { mode: ERA_FORMATS[eraIndex(y)], ...FORMAT_MEDIA[ERA_FORMATS[eraIndex(y)]] };
  const m = {
    mode: base.mode,
    amount: percentOr(base.amount, 0),
    age: clamp(values.wear, 0, 1) * 100,
    bandwidth: percentOr(base.bandwidth, 100),
    instability: percentOr(base.instability, 0),
    noise: percentOr(base.noise, FULL_NOISE),
  };
  if (isSet(values.fmt))
    m.mode = MEDIUM_MODES[Math.min(MEDIUM_MODES.length - 1, Math.round(values.fmt))];
  const replace = { fAmount: 'amount', fNoise: 'noise', fBand: 'bandwidth', fInst: 'instability' };
  for (const [key, field] of Object.entries(replace)) {
    if (isSet(values[key]))
      m[field] = clamp(values[key], 0, 1) * 100;
  }
  return m;
}

function throwEcho(values, y, bpm, record) {
  const stored = record?.throw ?? {};
  let mode = ERA_THROW_MODES[eraIndex(y)];
  if (isSet(values.tmode))
    mode = THROW_MODES[clamp(Math.round(values.tmode), 0, THROW_MODES.length - 1)];
  else if (THROW_MODES.includes(stored.mode))
    mode = stored.mode;
  const tone = isSet(values.ttone) ? values.ttone * 100 : percentOr(stored.tone, THROW_TONE);
  const level = isSet(values.tlevel) ? values.tlevel * 100 : percentOr(stored.level, THROW_LEVEL);
  const beats = THROW_BEATS[Math.round(clamp(values.tx, 0, 1) * (THROW_BEATS.length - 1))];
  return {
    mode,
    tone,
    level,
    time: (60 / Math.max(THROW_SLOWEST_BPM, bpm)) * beats,
    feedback: (1 - values.ty) * THROW_MAX_FEEDBACK,
    send: values.thr > 0.5,
  };
}

// The module order of a record that names all six modules, as the unit's codes.
function orderCodes(record) {
  const order = record?.order;
  const complete = Array.isArray(order) && order.length === HALVERN_MODULES.length
    && HALVERN_MODULES.every((m) => order.includes(m));
  return (complete ? order : HALVERN_MODULES).map((m) => HALVERN_MODULES.indexOf(m) + 1);
}

// Everything the unit's message says, in the panel's terms too: the year, the
// depth, the module values, the medium and the throw.
export function halvernSetting(values, bpm, presets = NO_PRESETS) {
  const y = year(values.year);
  const record = matchingRecord(values, y, presets);
  return {
    year: y,
    record,
    modules: moduleValues(values, y, record),
    medium: medium(values, y, record),
    throw: throwEcho(values, y, bpm, record),
  };
}

export function halvernParams(values, bpm, presets = NO_PRESETS) {
  const setting = halvernSetting(values, bpm, presets);
  const p = {};
  for (const [param, key] of PARAMETER_KEYS) {
    const v = setting.modules[param.id];
    p[key] = key === 'character' || key === 'bits' ? Math.round(v) : v;
  }
  const { medium: m, throw: t } = setting;
  Object.assign(p, {
    medMode: MEDIUM_MODES.indexOf(m.mode),
    medAmount: m.amount / 100,
    medAge: m.age / 100,
    medBw: m.bandwidth / 100,
    medInst: m.instability / 100,
    medNoise: m.noise / 100,
    mix: values.mix,
    thTime: t.time,
    thFb: t.feedback,
    thTone: t.tone / 100,
    thLevel: t.level / 100,
    thMode: THROW_MODES.indexOf(t.mode),
    thSend: t.send ? 1 : 0,
  });
  const bypass = Object.fromEntries(HALVERN_MODULES.filter((m) => values[`${m}On`] < 0.5).map((m) => [m, true]));
  return { type: 'params', p, bypass, thrDb: ONSET_THRESHOLD_DB, order: orderCodes(setting.record) };
}
