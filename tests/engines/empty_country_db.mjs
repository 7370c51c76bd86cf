// Writes an empty GeoLite2-Country database (MaxMind DB format) to the given
// path. mihomo's DNS fallback filter needs one and downloads it from the
// internet when its home folder has none; the engine tests give it this one.
//
//   node empty_country_db.mjs OUT
import { writeFileSync } from 'node:fs';

const text = (s) => Buffer.concat([Buffer.from([0x40 | s.length]), Buffer.from(s)]);
const u16 = (v) => Buffer.from([0xa2, v >> 8, v & 0xff]);
const u32 = (v) => Buffer.from([0xc4, 0, 0, v >> 8, v & 0xff]);
const u64zero = Buffer.from([0x08, 0x02, 0, 0, 0, 0, 0, 0, 0, 0]);
const map = (entries) =>
  Buffer.concat([Buffer.from([0xe0 | entries.length]), ...entries.flatMap(([k, v]) => [text(k), v])]);

const metadata = map([
  ['binary_format_major_version', u16(2)],
  ['binary_format_minor_version', u16(0)],
  ['build_epoch', u64zero],
  ['database_type', text('GeoLite2-Country')],
  ['description', map([])],
  ['ip_version', u16(4)],
  ['languages', Buffer.from([0x00, 0x04])], // an empty array
  ['node_count', u32(1)],
  ['record_size', u16(24)],
]);
// One search-tree node whose two records both mean "no data", the 16-byte
// data section separator, then the metadata after its marker.
writeFileSync(process.argv[2], Buffer.concat([
  Buffer.from([0, 0, 1, 0, 0, 1]),
  Buffer.alloc(16),
  Buffer.from('\xab\xcd\xefMaxMind.com', 'latin1'),
  metadata,
]));
