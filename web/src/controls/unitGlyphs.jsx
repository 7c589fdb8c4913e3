// The small pictures of the units, each drawn in a 76 x 50 box in the unit's own
// colours. `id` prefixes the gradient ids so that many glyphs can share a page.
import { UNIT_DESCRIPTORS } from '../model/unitDescriptors.js';
import { ZEPHRIN_BANDS } from '../model/zephrinModel.js';

const W = 76;
const H = 50;
const TOSSEL_PAD_COLOURS = ['#ffd23f', '#ff8a3d', '#ff4f6d', '#c86bff', '#4fa8ff', '#3fe0c5', '#9be15d'];
const HALVERN_ERA = ['#7a4a2a', '#c98f3e', '#6f8f6a', '#4b6fa8', '#8a5ab8', '#c9d2e0'];

const ground = (fill) => <rect width={W} height={H} rx="3" fill={fill} />;
const glow = (id, colour) => (
  <radialGradient id={id}>
    <stop offset="0" stopColor={colour} stopOpacity="0.95" />
    <stop offset="1" stopColor={colour} stopOpacity="0" />
  </radialGradient>
);

export const UNIT_GLYPHS = {
  brasken: (id, { bg, fg }) => (
    <>
      {ground(bg)}
      <defs>{glow(`${id}-g`, fg)}</defs>
      <ellipse cx="38" cy="27" rx="30" ry="18" fill={`url(#${id}-g)`} opacity="0.6" />
      <rect x="16" y="19" width="44" height="14" rx="3" fill="#ffd9a0" stroke={fg} strokeWidth="1.5" />
      <rect x="20" y="22" width="36" height="3" rx="1.5" fill="#fff6e0" opacity="0.8" />
    </>
  ),
  dovrel: (id, { bg, fg }) => (
    <>
      {ground(bg)}
      <defs>
        <linearGradient id={`${id}-sea`} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="#0d4a5c" /><stop offset="1" stopColor={bg} />
        </linearGradient>
      </defs>
      <rect width={W} height={H} rx="3" fill={`url(#${id}-sea)`} />
      <circle cx="38" cy="27" r="13" fill="none" stroke={fg} strokeWidth="2.5" />
      <circle cx="38" cy="27" r="20" fill="none" stroke={fg} strokeWidth="1" opacity="0.35" />
      <circle cx="38" cy="27" r="4" fill={fg} />
    </>
  ),
  tamsel: (id, { bg, fg, light }) => (
    <>
      {ground(bg)}
      <ellipse cx="38" cy="25" rx="30" ry="12" fill="none" stroke={fg} strokeWidth="0.8" opacity="0.45" />
      <ellipse cx="38" cy="25" rx="19" ry="8" fill="none" stroke={fg} strokeWidth="0.8" opacity="0.45" />
      <circle cx="38" cy="25" r="7" fill={light} />
      <circle cx="57" cy="25" r="3" fill="#c4572e" />
      <circle cx="14" cy="29" r="3.4" fill="#2f7d6a" />
      <circle cx="50" cy="14" r="2.6" fill="#3a5fb0" />
    </>
  ),
  quisk: (id, { bg, fg, light }) => (
    <>
      {ground(bg)}
      {[[14, 25, 8], [30, 25, 6.5], [44, 25, 5], [56, 25, 3.8], [66, 25, 2.8]].map(([cx, cy, r], i) => (
        <circle key={cx} cx={cx} cy={cy + (i % 2 ? -4 : 4)} r={r} fill={i === 0 ? light : fg}
          opacity={1 - i * 0.17} />
      ))}
    </>
  ),
  vardle: (id, { bg, fg }) => (
    <>
      {ground(bg)}
      <defs>{glow(`${id}-g`, fg)}</defs>
      <circle cx="38" cy="25" r="21" fill={`url(#${id}-g)`} opacity="0.7" />
      <circle cx="38" cy="25" r="12" fill="#000" stroke={fg} strokeWidth="2" />
    </>
  ),
  selwick: (id, { fg }) => (
    <>
      {ground('#101214')}
      <path d="M 4 36 L 72 36" stroke={fg} strokeWidth="0.6" opacity="0.3" />
      <path d="M 4 40 C 14 40 16 30 24 30 C 32 30 34 16 40 16 C 46 16 48 34 56 34 C 62 34 64 26 72 24"
        fill="none" stroke={fg} strokeWidth="2" />
    </>
  ),
  nettick: (id, { fg }) => (
    <>
      {ground('#0a0a0b')}
      <path d="M 8 44 L 70 6" stroke={fg} strokeWidth="0.8" strokeDasharray="2 2" opacity="0.4" />
      <path d="M 8 44 L 36 27 C 44 22 54 20 70 17" fill="none" stroke={fg} strokeWidth="2.2" />
    </>
  ),
  fosker: (id, { fg }) => (
    <>
      {ground('#141516')}
      <circle cx="38" cy="25" r="20" fill="#0c0c0d" stroke={fg} strokeWidth="1.2" />
      <circle cx="38" cy="25" r="13" fill="none" stroke={fg} strokeWidth="0.8" opacity="0.6" />
      <circle cx="38" cy="25" r="5" fill={fg} opacity="0.85" />
    </>
  ),
  lumbrel: (id, { bg, fg }) => (
    <>
      {ground(bg)}
      {[0, 1, 2, 3, 4].map((i) => (
        <rect key={i} x={7 + i * 13} y="16" width="10" height="18" rx="1.5" fill={fg}
          opacity={i === 2 ? 1 : 0.22} />
      ))}
    </>
  ),
  harrick: (id, { bg, light }) => (
    <>
      {ground(bg)}
      <defs>{glow(`${id}-g`, light)}</defs>
      <circle cx="38" cy="25" r="20" fill={`url(#${id}-g)`} />
      <circle cx="38" cy="25" r="5" fill="#fff" />
    </>
  ),
  cabbon: (id, { bg, fg }) => (
    <>
      {ground(bg)}
      <defs>{glow(`${id}-g`, fg)}</defs>
      {[[0, 0], [W, 0], [0, H], [W, H]].map(([cx, cy]) => (
        <circle key={`${cx}-${cy}`} cx={cx} cy={cy} r="22" fill={`url(#${id}-g)`} opacity="0.7" />
      ))}
      <circle cx="44" cy="22" r="6" fill="#fff" stroke={fg} strokeWidth="1.5" />
    </>
  ),
  tosselfx: (id, { bg }) => (
    <>
      {ground(bg)}
      {TOSSEL_PAD_COLOURS.map((colour, i) => (
        <rect key={colour} x={4 + (i % 4) * 18 + (i >= 4 ? 9 : 0)} y={i < 4 ? 8 : 27} width="14" height="14" rx="2"
          fill="#2a221c" stroke={colour} strokeWidth="1.5" />
      ))}
    </>
  ),
  halvern: (id, { fg }) => (
    <>
      <defs>
        <linearGradient id={`${id}-era`} x1="0" y1="0" x2="1" y2="0">
          {HALVERN_ERA.map((colour, i) => (
            <stop key={colour} offset={i / (HALVERN_ERA.length - 1)} stopColor={colour} />
          ))}
        </linearGradient>
      </defs>
      <rect width={W} height={H} rx="3" fill={`url(#${id}-era)`} />
      <circle cx="30" cy="25" r="6" fill="#fff" stroke="#0b111b" strokeWidth="2" />
      <path d="M 6 40 L 70 40" stroke={fg} strokeWidth="0.8" opacity="0.6" />
    </>
  ),
  zephrin: (id, { bg }) => (
    <>
      {ground(bg)}
      {[0.75, 0.55, 0.9, 0.6].map((height, i) => (
        <rect key={ZEPHRIN_BANDS[i].id} x={10 + i * 15} y={44 - 38 * height} width="10" height={38 * height} rx="1.5"
          fill={ZEPHRIN_BANDS[i].colour} />
      ))}
    </>
  ),
  brannow: (id, { bg, fg, light }) => (
    <>
      {ground(bg)}
      <rect x="11" y="7" width="54" height="36" rx="6" fill={fg} />
      {[0, 1, 2, 3, 4, 5].map((i) => (
        <rect key={i} x="15" y={11 + i * 5} width="46" height="2" fill={light} opacity={0.25 + (i % 2) * 0.35} />
      ))}
    </>
  ),
  skerrin: (id, { bg, fg }) => (
    <>
      {ground(bg)}
      <defs>{glow(`${id}-g`, fg)}</defs>
      <ellipse cx="40" cy="24" rx="24" ry="16" fill={`url(#${id}-g)`} opacity="0.75" />
      <circle cx="22" cy="36" r="2.5" fill="#fff" />
      <circle cx="58" cy="14" r="2.5" fill="#fff" />
    </>
  ),
  ombry: (id, { bg, fg }) => (
    <>
      {ground(bg)}
      <ellipse cx="38" cy="30" rx="26" ry="7" fill={fg} opacity="0.9" />
      <path d="M 26 29 C 26 17 50 17 50 29 Z" fill={fg} opacity="0.55" />
      <path d="M 30 37 L 24 48 M 46 37 L 52 48" stroke={fg} strokeWidth="1" opacity="0.4" />
    </>
  ),
  ravelo: (id, { bg, fg }) => (
    <>
      {ground(bg)}
      <path d="M 6 40 C 26 40 50 10 70 10" fill="none" stroke={fg} strokeWidth="3" strokeLinecap="round" />
      <path d="M 6 10 C 26 10 50 40 70 40" fill="none" stroke="#ff6b9a" strokeWidth="3" strokeLinecap="round" />
    </>
  ),
};

export const glyphColours = (unit) => {
  const d = UNIT_DESCRIPTORS[unit];
  return { bg: d.bg, fg: d.fg, light: d.light ?? d.fg };
};
