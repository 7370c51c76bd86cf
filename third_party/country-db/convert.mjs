// Turns the country database of @ip-location-db/geo-whois-asn-country-mmdb
// into one that mihomo reads: the same search tree, each network's record a
// lower-case two-letter country code, and the database type "sing-geoip".
// mihomo reads records of the package's own layout ({"country_code": "US"})
// as MaxMind ones and finds no country in them.
//
//   node convert.mjs IN.mmdb OUT.metadb [IP=code ...]
//
// Each IP=code pair is looked up in the written file and must give that code
// (an empty code: no country); the conversion fails otherwise. The file is
// written only when every check passes.
import { readFileSync, writeFileSync, renameSync } from 'node:fs';
import { isIP } from 'node:net';

const METADATA_MARKER = Buffer.from('\xab\xcd\xefMaxMind.com', 'latin1');
const DATA_SEPARATOR = 16;

// A reader of the MaxMind DB data format at `base` (offsets and pointers are
// relative to it).
function decoder(buf, base) {
  const decode = (offset) => {
    let at = base + offset;
    const control = buf[at++];
    let type = control >> 5;
    if (type === 1) {  // pointer
      const size = (control >> 3) & 3;
      let p = control & 7;
      if (size === 0) p = (p << 8) | buf[at];
      else if (size === 1) p = ((p << 16) | buf.readUInt16BE(at)) + 2048;
      else if (size === 2) p = ((p << 24) | buf.readUIntBE(at, 3)) + 526336;
      else p = buf.readUInt32BE(at);
      return { value: decode(p).value, next: at + size + 1 - base };
    }
    if (type === 0) type = 7 + buf[at++];  // extended type
    let length = control & 31;
    if (length === 29) length = 29 + buf[at++];
    else if (length === 30) { length = 285 + buf.readUInt16BE(at); at += 2; }
    else if (length === 31) { length = 65821 + buf.readUIntBE(at, 3); at += 3; }
    const uint = () => {
      let v = 0n;
      for (let i = 0; i < length; i++) v = (v << 8n) | BigInt(buf[at + i]);
      return { value: v <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(v) : v, next: at + length - base };
    };
    switch (type) {
      case 2: return { value: buf.toString('utf8', at, at + length), next: at + length - base };
      case 3: return { value: buf.readDoubleBE(at), next: at + 8 - base };
      case 4: return { value: buf.subarray(at, at + length), next: at + length - base };
      case 5: case 6: case 9: case 10: return uint();
      case 8: return { value: length ? buf.readIntBE(at + length - Math.min(length, 4), Math.min(length, 4)) : 0, next: at + length - base };
      case 7: {  // map
        const map = {};
        let next = at - base;
        for (let i = 0; i < length; i++) {
          const key = decode(next);
          const value = decode(key.next);
          map[key.value] = value.value;
          next = value.next;
        }
        return { value: map, next };
      }
      case 11: {  // array
        const list = [];
        let next = at - base;
        for (let i = 0; i < length; i++) {
          const item = decode(next);
          list.push(item.value);
          next = item.next;
        }
        return { value: list, next };
      }
      case 14: return { value: length !== 0, next: at - base };
      case 15: return { value: buf.readFloatBE(at), next: at + 4 - base };
      default: throw new Error(`unknown data type ${type} at ${base + offset}`);
    }
  };
  return (offset) => decode(offset).value;
}

// The data format's writer, for the types the output holds.
function control(type, length) {
  const head = type <= 7 ? [type << 5] : [0, type - 7];
  if (length < 29) head[0] |= length;
  else if (length < 285) { head[0] |= 29; head.push(length - 29); }
  else if (length < 65821) { head[0] |= 30; head.push((length - 285) >> 8, (length - 285) & 255); }
  else throw new Error('too long');
  return Buffer.from(head);
}
function encode(value) {
  if (typeof value === 'string') {
    const bytes = Buffer.from(value, 'utf8');
    return Buffer.concat([control(2, bytes.length), bytes]);
  }
  if (typeof value === 'number' || typeof value === 'bigint') {  // uint16/32/64 by size
    let v = BigInt(value);
    const bytes = [];
    while (v > 0n) { bytes.unshift(Number(v & 255n)); v >>= 8n; }
    const type = bytes.length <= 2 ? 5 : bytes.length <= 4 ? 6 : 9;
    return Buffer.concat([control(type, bytes.length), Buffer.from(bytes)]);
  }
  if (Array.isArray(value)) return Buffer.concat([control(11, value.length), ...value.map(encode)]);
  const entries = Object.entries(value);
  return Buffer.concat([control(7, entries.length), ...entries.flatMap(([k, v]) => [encode(k), encode(v)])]);
}

function open(buf) {
  const marker = buf.lastIndexOf(METADATA_MARKER);
  if (marker < 0) throw new Error('no metadata marker');
  const metadata = decoder(buf, marker + METADATA_MARKER.length)(0);
  const nodes = metadata.node_count;
  const size = metadata.record_size;
  if (![24, 28, 32].includes(size)) throw new Error(`record size ${size}`);
  const nodeBytes = size / 4;
  const treeSize = nodes * nodeBytes;
  const read = (node, bit) => {
    const at = node * nodeBytes;
    if (size === 24) return buf.readUIntBE(at + bit * 3, 3);
    if (size === 32) return buf.readUInt32BE(at + bit * 4);
    const middle = buf[at + 3];
    return bit === 0 ? ((middle >> 4) << 24) | buf.readUIntBE(at, 3) : ((middle & 15) << 24) | buf.readUIntBE(at + 4, 3);
  };
  const write = (out, node, bit, value) => {
    const at = node * nodeBytes;
    if (size === 24) return out.writeUIntBE(value, at + bit * 3, 3);
    if (size === 32) return out.writeUInt32BE(value, at + bit * 4);
    const top = value >>> 24;
    out[at + 3] = bit === 0 ? (out[at + 3] & 15) | (top << 4) : (out[at + 3] & 0xf0) | top;
    out.writeUIntBE(value & 0xffffff, bit === 0 ? at : at + 4, 3);
  };
  return { metadata, nodes, treeSize, read, write, data: decoder(buf, treeSize + DATA_SEPARATOR) };
}

// The record of `ip` in an opened database, or undefined.
function lookup(db, ip) {
  let bits;
  if (isIP(ip) === 4) {
    bits = ip.split('.').flatMap((o) => [...Number(o).toString(2).padStart(8, '0')]);
    if (db.metadata.ip_version === 6) bits = [...Array(96).fill('0'), ...bits];
  } else {
    const [head, tail = ''] = ip.split('::');
    const groups = (s) => (s ? s.split(':') : []);
    const all = [...groups(head), ...Array(8 - groups(head).length - groups(tail).length).fill('0'), ...groups(tail)];
    bits = all.flatMap((g) => [...parseInt(g, 16).toString(2).padStart(16, '0')]);
  }
  let node = 0;
  for (const bit of bits) {
    if (node >= db.nodes) break;
    node = db.read(node, Number(bit));
  }
  if (node <= db.nodes) return undefined;
  return db.data(node - db.nodes - DATA_SEPARATOR);
}

const [input, output, ...checks] = process.argv.slice(2);
if (!input || !output) {
  console.error('usage: node convert.mjs IN.mmdb OUT.metadb [IP=code ...]');
  process.exit(2);
}
const source = readFileSync(input);
const db = open(source);

// One string per country, in the order first met; the tree points at them.
const codes = new Map();  // old data offset -> new data offset
const strings = new Map();  // code -> new data offset
const parts = [];
let written = 0;
const tree = Buffer.from(source.subarray(0, db.treeSize));
for (let node = 0; node < db.nodes; node++) {
  for (const bit of [0, 1]) {
    const record = db.read(node, bit);
    if (record <= db.nodes) continue;
    const old = record - db.nodes - DATA_SEPARATOR;
    if (!codes.has(old)) {
      const code = String(db.data(old)?.country_code ?? '').toLowerCase();
      if (!/^[a-z]{2}$/.test(code)) throw new Error(`record at ${old} has no country code: ${JSON.stringify(db.data(old))}`);
      if (!strings.has(code)) {
        const bytes = encode(code);
        strings.set(code, written);
        parts.push(bytes);
        written += bytes.length;
      }
      codes.set(old, strings.get(code));
    }
    db.write(tree, node, bit, db.nodes + DATA_SEPARATOR + codes.get(old));
  }
}
const metadata = {
  binary_format_major_version: 2,
  binary_format_minor_version: 0,
  build_epoch: db.metadata.build_epoch,
  database_type: 'sing-geoip',
  description: { en: `${db.metadata.database_type} (country codes only)` },
  ip_version: db.metadata.ip_version,
  languages: [],
  node_count: db.nodes,
  record_size: db.metadata.record_size,
};
const result = Buffer.concat([tree, Buffer.alloc(DATA_SEPARATOR), ...parts, METADATA_MARKER, encode(metadata)]);

const converted = open(result);
let failed = 0;
for (const check of checks) {
  const [ip, want] = check.split('=');
  const got = lookup(converted, ip) ?? '';
  const before = String(lookup(db, ip)?.country_code ?? '').toLowerCase();
  if (got !== want || before !== want) {
    console.error(`${ip}: the converted database says "${got}", the package "${before}", expected "${want}"`);
    failed++;
  }
}
if (failed) process.exit(1);
writeFileSync(`${output}.tmp`, result);
renameSync(`${output}.tmp`, output);
console.log(`${output}: ${db.nodes} nodes, ${strings.size} countries, ${result.length} bytes`);
