// Captcha images: a code of digits drawn as seven-segment strokes with a little noise, encoded as a
// grey-scale PNG by hand (zlib for the image data, CRC-32 for the chunks).
import { deflateSync } from 'node:zlib';

const kWidth = 140;
const kHeight = 48;

// Segments a..g of each digit: top, upper right, lower right, bottom, lower left, upper left, middle.
const kSegments = {
  0: 'abcdef', 1: 'bc', 2: 'abged', 3: 'abgcd', 4: 'fgbc', 5: 'afgcd', 6: 'afgedc', 7: 'abc', 8: 'abcdefg', 9: 'abcdfg',
};

const kCrcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = kCrcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

function fillRect(pixels, x0, y0, w, h, value) {
  for (let y = Math.max(0, y0); y < Math.min(kHeight, y0 + h); y++) {
    for (let x = Math.max(0, x0); x < Math.min(kWidth, x0 + w); x++) pixels[y * kWidth + x] = value;
  }
}

/** A PNG of `code` (digits only); `seed` varies the noise so two images of one code differ. */
export function captchaPng(code, seed = 1) {
  const pixels = new Uint8Array(kWidth * kHeight).fill(255);
  let state = seed >>> 0 || 1;
  const random = () => ((state = (state * 1103515245 + 12345) >>> 0) >>> 16) / 65536;
  for (let i = 0; i < 120; i++) pixels[Math.floor(random() * pixels.length)] = 160;
  const dw = 18;
  const dh = 30;
  const t = 3;
  [...code].forEach((digit, i) => {
    const x = 12 + i * 26 + Math.floor(random() * 4);
    const y = 8 + Math.floor(random() * 6);
    for (const s of kSegments[digit] ?? '') {
      if (s === 'a') fillRect(pixels, x, y, dw, t, 30);
      if (s === 'b') fillRect(pixels, x + dw - t, y, t, dh / 2, 30);
      if (s === 'c') fillRect(pixels, x + dw - t, y + dh / 2, t, dh / 2, 30);
      if (s === 'd') fillRect(pixels, x, y + dh - t, dw, t, 30);
      if (s === 'e') fillRect(pixels, x, y + dh / 2, t, dh / 2, 30);
      if (s === 'f') fillRect(pixels, x, y, t, dh / 2, 30);
      if (s === 'g') fillRect(pixels, x, y + dh / 2 - 1, dw, t, 30);
    }
  });
  const raw = Buffer.alloc((kWidth + 1) * kHeight);
  for (let y = 0; y < kHeight; y++) {
    raw[y * (kWidth + 1)] = 0;
    Buffer.from(pixels.subarray(y * kWidth, (y + 1) * kWidth)).copy(raw, y * (kWidth + 1) + 1);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(kWidth, 0);
  header.writeUInt32BE(kHeight, 4);
  header[8] = 8; // bit depth
  header[9] = 0; // grey scale
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
