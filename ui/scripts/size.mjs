// Prints the brotli size of the built script and style sheet (the part the page downloads).
import { readFileSync } from "node:fs";
import { brotliCompressSync, constants } from "node:zlib";

const files = ["dist/assets/index.js", "dist/assets/index.css"];
let total = 0;
for (const file of files) {
  const raw = readFileSync(new URL(`../${file}`, import.meta.url));
  const size = brotliCompressSync(raw, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  total += size;
  console.log(`${file}: ${raw.length} bytes, brotli ${size} bytes`);
}
console.log(`script + style sheet, brotli: ${(total / 1024).toFixed(1)} KB`);
